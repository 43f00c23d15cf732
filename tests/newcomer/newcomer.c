/* An application of libZykorin64.so written from docs/api.md alone: it opens a "QDX1" session
 * with a storage folder in a fresh temporary directory, registers a product, writes and reads
 * back one of its attributes, stores a usage-data record and counts the store, reads the error
 * record of a call that fails, destroys what it made and closes the session. It prints one line
 * per step and exits 0 only when every check held. */
#define _XOPEN_SOURCE 700

#include <ftw.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Sends every request to the library through this one entry point, which takes a request in a
   buffer and leaves its reply in the same buffer. The put functions build a payload outside that
   buffer, call wraps and sends it and checks the envelope and status, and the take functions read
   the reply in place, field by field. The steps share the session id and the handles through
   statics, so they must run in main's order: session and error record, client and product, then
   the calls that use them. Teardown runs even after a failed step and goes by which of these are
   nonzero. */
uint32_t marshall(uint8_t* buffer, uint32_t length);

/* Holds every reply of these calls, so no reply is ever kept for collecting. */
enum { kBufferSize = 65536 };
/* Request and reply share these bytes, so each call destroys the reply before it, along with any
   pointer a reader handed out into it. */
static uint8_t buffer[kBufferSize];

/* The type codes that stand in front of each field. U32 and I32 have the same width but different
   codes, so reading one as the other breaks the reader. */
enum {
  kFieldU8 = 0,
  kFieldU16 = 2,
  kFieldU32 = 4,
  kFieldI32 = 5,
  kFieldBytes = 20,
  kFieldText = 30
};
enum { kApiVersion = 0x01000001 };

/* Counts failed checks, including those that do not change a step's result, which is why main
   tests it as well as done. */
static int failures;

/* Returns holds so that a check can stand inside a condition. The message arguments are evaluated
   even when the check holds, so callers must pass printable values in both cases, as with text ?
   text : "(none)". */
static int check_at(int line, int holds, const char* format, ...) {
  if (!holds) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "newcomer.c:%d: check failed: ", line);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    ++failures;
  }
  return holds;
}
/* Reduces the condition to exactly 1 or 0, which lets the teardown combine results with &=. Being
   a macro, it reports the line of the caller. */
#define CHECK(holds, ...) check_at(__LINE__, (holds) ? 1 : 0, __VA_ARGS__)

/* Fills from the last byte backwards, so the lowest byte lands at the end: 0x51 with width 2
   becomes 00 51. Bits above the width are dropped. */
static void put_be(uint8_t* at, uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = (uint8_t)(value & 0xffu);
    value >>= 8;
  }
}

/* The inverse of put_be, for widths up to 4; with more, the first bytes would be shifted out of
   the result. */
static uint32_t get_be(const uint8_t* at, int width) {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) value = value << 8 | at[i];
  return value;
}

/* A call's payload: fields back to back, the opcode first. */
typedef struct {
  /* Much smaller than the shared buffer, so a full payload plus the 8-byte envelope fits there and
     call can copy it without a check of its own. */
  uint8_t bytes[4096];
  /* Bytes used so far, which is also where the next field begins. */
  uint32_t size;
} payload;

/* Appends a 2-byte type, a 4-byte length and the value. A u16 of 0x51 takes 8 bytes: 00 02, 00 00
   00 02, 00 51. A payload that would overflow is a mistake in this program, so it aborts instead
   of counting a failed check. */
static void put_field(payload* p, uint16_t type, const void* value, uint32_t length) {
  if (p->size + 6 + length > sizeof p->bytes) abort();
  put_be(p->bytes + p->size, type, 2);
  put_be(p->bytes + p->size + 2, length, 4);
  /* An absent text arrives here as NULL with length 0, and memcpy must not be given a null pointer
     even for no bytes. */
  if (length > 0) memcpy(p->bytes + p->size + 6, value, length);
  p->size += 6 + length;
}

static void put_u16(payload* p, uint16_t value) {
  uint8_t v[2];
  put_be(v, value, 2);
  put_field(p, kFieldU16, v, 2);
}

static void put_u32(payload* p, uint32_t value) {
  uint8_t v[4];
  put_be(v, value, 4);
  put_field(p, kFieldU32, v, 4);
}

/* NULL is no text (length 0), which differs from an empty text. */
static void put_text(payload* p, const char* text) {
  /* The NUL is counted and sent: "beta" has length 5 and an empty text length 1. */
  put_field(p, kFieldText, text, text ? (uint32_t)strlen(text) + 1 : 0);
}

static void put_bytes(payload* p, const void* bytes, uint32_t length) {
  put_field(p, kFieldBytes, bytes, length);
}

/* Only size is set before the opcode goes in; the bytes beyond size stay uninitialised and are
   never sent. The struct is returned by value, so a caller can start its next request in the same
   variable. */
static payload request(uint16_t opcode) {
  payload p;
  p.size = 0;
  put_u16(&p, opcode);
  return p;
}

/* Reads a reply payload's fields in order; a field of another type or length breaks it. */
typedef struct {
  /* Points into the shared buffer and owns nothing. */
  const uint8_t* bytes;
  uint32_t size;
  /* Never passes size, because take moves it only over a field that fits; size - pos therefore
     cannot wrap. */
  uint32_t pos;
  /* Once set it stays set, and later reads yield NULL or 0. A caller can read several fields in a
     row and test this once at the end. */
  int broken;
} reader;

/* Returns a pointer to the value inside the reply and stores its length, or returns NULL and
   leaves the length untouched. A field of length 0 gives a non-null pointer that must not be read
   through. */
static const uint8_t* take(reader* r, uint16_t type, uint32_t* length) {
  if (r->broken || r->size - r->pos < 6) {
    r->broken = 1;
    return NULL;
  }
  const uint8_t* field = r->bytes + r->pos;
  uint32_t field_type = get_be(field, 2);
  uint32_t field_length = get_be(field + 2, 4);
  /* The length is compared with what remains after the header, not added to pos, so a huge value
     cannot wrap past the test. With 8 bytes left, a field may hold at most 2. */
  if (field_type != type || field_length > r->size - r->pos - 6) {
    CHECK(0, "reply field at %u: type %u length %u, expected type %u", r->pos, field_type,
          field_length, type);
    r->broken = 1;
    return NULL;
  }
  r->pos += 6 + field_length;
  *length = field_length;
  return field + 6;
}

/* Returns 0 for a broken field as well as for a real zero, so where 0 is an acceptable answer the
   caller must also look at broken. */
static uint32_t take_number(reader* r, uint16_t type, uint32_t width) {
  uint32_t length = 0;
  const uint8_t* value = take(r, type, &length);
  if (!value) return 0;
  if (!CHECK(length == width, "number field of length %u, expected %u", length, width)) {
    r->broken = 1;
    return 0;
  }
  return get_be(value, (int)width);
}

static uint8_t take_u8(reader* r) {
  return (uint8_t)take_number(r, kFieldU8, 1);
}
static uint16_t take_u16(reader* r) {
  return (uint16_t)take_number(r, kFieldU16, 2);
}
static uint32_t take_u32(reader* r) {
  return take_number(r, kFieldU32, 4);
}
static int32_t take_i32(reader* r) {
  return (int32_t)take_number(r, kFieldI32, 4);
}

/* The text without its NUL, or NULL for no text or a broken field. */
static const char* take_text(reader* r) {
  uint32_t length = 0;
  const uint8_t* value = take(r, kFieldText, &length);
  if (!value || length == 0) return NULL;
  /* The first NUL must be the last byte of the field: "1.0" has length 4 with its NUL at index 3.
     After this the pointer can be used as a C string without running beyond the field. */
  if (!CHECK(value[length - 1] == 0 && memchr(value, 0, length) == value + length - 1,
             "text field without its single NUL")) {
    r->broken = 1;
    return NULL;
  }
  return (const char*)value;
}

/* A reply's text stays only until the next call writes over the buffer. */
static const char* keep_text(char* kept, size_t size, const char* text) {
  /* NULL is passed on so that the caller's own check still sees a missing text; a text longer than
     the room is cut. */
  if (!text) return NULL;
  snprintf(kept, size, "%s", text);
  return kept;
}

/* Stays 0 until the open reply assigns an id, and the teardown closes a session only when it is
   nonzero. */
static uint16_t session_id;

/* Sends a call in the session and checks its envelope and status 0; the reader is left at the
 * first reply field. Returns 0 when the call did not run. */
static int call(const payload* p, reader* reply) {
  /* The envelope is 8 bytes: message type 3, the session id and the payload length, followed by
     the payload. */
  put_be(buffer, 3, 2);
  put_be(buffer + 2, session_id, 2);
  put_be(buffer + 4, p->size, 4);
  memcpy(buffer + 8, p->bytes, p->size);
  /* The first field is the opcode, and its value follows the 6-byte field header. It is needed
     here only for the messages. */
  uint32_t opcode = get_be(p->bytes + 6, 2);
  reply->bytes = buffer + 8;
  reply->size = 0;
  reply->pos = 0;
  /* The reader starts out broken, so if the next two checks reject the answer, reads from it give
     NULL or 0 instead of leftover bytes. */
  reply->broken = 1;
  uint32_t result = marshall(buffer, kBufferSize);
  if (!CHECK(result == 0, "opcode 0x%02x: marshall answered %u", opcode, result)) return 0;
  uint32_t type = get_be(buffer, 2);
  if (!CHECK(type == 4 && get_be(buffer + 2, 2) == session_id,
             "opcode 0x%02x: reply type %u for session %u", opcode, type, get_be(buffer + 2, 2))) {
    return 0;
  }
  reply->size = get_be(buffer + 4, 4);
  reply->broken = 0;
  if (!CHECK(reply->size <= kBufferSize - 8, "opcode 0x%02x: payload length %u", opcode,
             reply->size)) {
    return 0;
  }
  uint16_t status = take_u16(reply);
  /* Without the test of broken, a missing status field would read as 0 and pass for success. */
  return CHECK(!reply->broken && status == 0, "opcode 0x%02x: status %u", opcode, status);
}

/* A call whose reply begins with ok: 1 when the call ran and ok is 1. */
static int call_ok(const payload* p, reader* reply) {
  if (!call(p, reply)) return 0;
  /* An ok of 0 is not counted as a failed check here. That lets step_client_and_product try again
     after a refusal, while EXPECT_OK adds the count where a refusal is final. */
  return take_u8(reply) == 1 && !reply->broken;
}

/* A destroy: ok 1, then u32 0. */
static int destroy(const payload* p) {
  reader reply;
  /* The second field is read only after ok was 1, and broken is tested last because a missing
     field would also give 0. */
  return call_ok(p, &reply) && take_u32(&reply) == 0 && !reply.broken;
}

/* Handle of the record that most calls take as their last field. It is made first and destroyed
   last, since the other destroys need it too. */
static uint32_t error_record;

/* Makes a call of its own and so overwrites the failed reply. It uses plain call, not EXPECT_OK,
   so a failure here cannot lead back into it. */
static void report_error(const char* what) {
  payload p = request(0x0a);
  put_u32(&p, error_record);
  reader reply;
  const char* text = call(&p, &reply) ? take_text(&reply) : NULL;
  fprintf(stderr, "%s failed; error record: %s\n", what, text ? text : "(none)");
}

/* Is 1 when the call answered ok. Otherwise it prints the error record's text, and the CHECK after
   the comma counts the failure and makes the whole expression 0. */
#define EXPECT_OK(p, reply, what) \
  (call_ok(&(p), &(reply)) || (report_error(what), CHECK(0, "%s answered ok 0", what)))

/* The handles are 0 until their step has made the object, and the teardown skips those still 0. */
static uint32_t client;
static uint32_t product;
static uint32_t usage_record;
/* Empty until step_session fills it; main removes the folder only if it is not empty. */
static char folder[4096];

static int open_session(void) {
  static const uint8_t name[4] = {'Q', 'D', 'X', '1'};
  /* The open payload carries no opcode, so it is not started with request. It holds two u32
     fields, 20 bytes in all. */
  payload open = {{0}, 0};
  put_u32(&open, kApiVersion);
  put_u32(&open, kApiVersion);
  memset(buffer, 0, 64);
  put_be(buffer, 1, 2);
  put_be(buffer + 2, 7, 2);
  put_be(buffer + 4, 1, 2);
  put_be(buffer + 6, 1, 2);
  put_be(buffer + 8, 0x12345678u, 4);
  put_be(buffer + 12, sizeof name, 4);
  /* The name is an array of four characters without a NUL, so sizeof gives the 4 sent as its
     length. The payload's length then stands at 20 and the payload at 24. */
  memcpy(buffer + 16, name, sizeof name);
  put_be(buffer + 20, open.size, 4);
  memcpy(buffer + 24, open.bytes, open.size);
  uint32_t result = marshall(buffer, kBufferSize);
  if (!CHECK(result == 0, "open: marshall answered %u", result)) return 0;
  /* The 7 and 0x12345678 sent in the request must come back in the reply. */
  if (!CHECK(get_be(buffer, 2) == 4 && get_be(buffer + 2, 2) == 7 &&
                 get_be(buffer + 4, 4) == 0x12345678u && get_be(buffer + 8, 2) == 1,
             "open: reply %02x %02x %02x %02x ...", buffer[0], buffer[1], buffer[2], buffer[3])) {
    return 0;
  }
  session_id = (uint16_t)get_be(buffer + 10, 2);
  /* The open reply has a 16-byte envelope, twice that of an ordinary call, with the payload length
     at 12. */
  reader reply = {buffer + 16, get_be(buffer + 12, 4), 0, 0};
  uint32_t api_version = take_u32(&reply);
  /* A broken reader would have given version 0, so the comparison covers that case too. */
  return CHECK(session_id != 0, "open: session id 0") &&
         CHECK(api_version == kApiVersion, "open: API version 0x%08x", api_version);
}

static int step_session(void) {
  const char* tmp = getenv("TMPDIR");
  /* An empty TMPDIR counts as unset. mkdtemp then replaces the six X characters in folder itself,
     so later uses see the real name. */
  snprintf(folder, sizeof folder, "%s/newcomer.XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (!CHECK(mkdtemp(folder) != NULL, "mkdtemp %s failed", folder)) return 0;
  if (!open_session()) return 0;

  /* The storage folder is set with an error record, so one is made first. */
  payload p = request(0x00);
  put_u32(&p, 0);
  reader reply;
  if (!EXPECT_OK(p, reply, "0x00 ErrCreate")) return 0;
  error_record = take_u32(&reply);
  if (!CHECK(error_record != 0, "error record handle 0")) return 0;

  p = request(0x51);
  put_text(&p, folder);
  put_u32(&p, error_record);
  if (!EXPECT_OK(p, reply, "0x51 SetStorageDirectory")) return 0;
  printf("step 1: session %u opened, storage folder %s\n", session_id, folder);
  return 1;
}

static int step_client_and_product(void) {
  payload p = request(0x13);
  put_u32(&p, error_record);
  reader reply;
  if (!call_ok(&p, &reply)) {
    /* A machine without a physical network adapter gives no host id: set one of our own. */
    payload get_code = request(0x02);
    put_u32(&get_code, error_record);
    reader code_reply;
    /* Only this code leads to a second attempt; any other is reported as a failure. It has to be
       read before the next call that takes the same error record, because a successful one clears
       it. */
    if (!call(&get_code, &code_reply) || take_i32(&code_reply) != (int32_t)0x73000092) {
      report_error("0x13 ClientCreate");
      return CHECK(0, "0x13 ClientCreate answered ok 0");
    }
    payload host = request(0x84);
    put_text(&host, "newcomer-host");
    put_u32(&host, error_record);
    if (!EXPECT_OK(host, reply, "0x84 SetCustomHostId")) return 0;
    /* The request built at the top can be sent again unchanged, since p lives outside the shared
       buffer. */
    if (!EXPECT_OK(p, reply, "0x13 ClientCreate")) return 0;
  }
  /* The reply is that of whichever ClientCreate succeeded, the first or the repeated one. */
  client = take_u32(&reply);
  if (!CHECK(client != 0, "client handle 0")) return 0;

  p = request(0x15);
  put_u32(&p, client);
  put_u32(&p, error_record);
  if (!EXPECT_OK(p, reply, "0x15 ClientGetHostId")) return 0;
  char kept_host_id[256];
  /* Copied because three more calls overwrite the buffer before the closing printf uses it. The
     product code is copied for the same reason, but the version is not, as no call follows it. */
  const char* host_id = keep_text(kept_host_id, sizeof kept_host_id, take_text(&reply));
  if (!CHECK(host_id && (strncmp(host_id, "8:", 2) == 0 || strncmp(host_id, "3:", 2) == 0),
             "host id %s", host_id ? host_id : "(none)")) {
    return 0;
  }

  p = request(0x24);
  put_u32(&p, client);
  put_text(&p, "ab12cdef-newcomer");
  put_text(&p, "1.0");
  put_text(&p, NULL);
  put_text(&p, NULL);
  put_u32(&p, error_record);
  if (!EXPECT_OK(p, reply, "0x24 ProductRegister")) return 0;
  product = take_u32(&reply);
  if (!CHECK(product != 0, "product handle 0")) return 0;

  p = request(0x1d);
  put_u32(&p, product);
  put_u32(&p, error_record);
  if (!EXPECT_OK(p, reply, "0x1d ProductGetCode")) return 0;
  char kept_code[256];
  const char* code = keep_text(kept_code, sizeof kept_code, take_text(&reply));
  /* The code does not come back as it was registered: "ab12cdef-newcomer" returns with its letter
     case changed, and strcmp demands exactly this form. */
  if (!CHECK(code && strcmp(code, "AB12CDEF-nEwComEr") == 0, "product code %s",
             code ? code : "(none)")) {
    return 0;
  }
  p = request(0x1f);
  put_u32(&p, product);
  put_u32(&p, error_record);
  if (!EXPECT_OK(p, reply, "0x1f ProductGetVersion")) return 0;
  const char* version = take_text(&reply);
  if (!CHECK(version && strcmp(version, "1.0") == 0, "product version %s",
             version ? version : "(none)")) {
    return 0;
  }
  printf(
      "step 2: error record 0x%08x, client 0x%08x (host id %s), product 0x%08x registered as %s "
      "%s\n",
      error_record, client, host_id, product, code, version);
  return 1;
}

static int step_attribute(void) {
  payload p = request(0x26);
  put_u32(&p, product);
  put_text(&p, "Settings");
  put_text(&p, "Channel");
  put_text(&p, "beta");
  put_u32(&p, error_record);
  reader reply;
  if (!EXPECT_OK(p, reply, "0x26 ProductSetAttribute")) return 0;

  /* This request names only "Settings" and "Channel", so the "beta" in its reply has to come from
     the library. */
  p = request(0x27);
  put_u32(&p, product);
  put_text(&p, "Settings");
  put_text(&p, "Channel");
  put_u32(&p, error_record);
  if (!EXPECT_OK(p, reply, "0x27 ProductGetAttribute")) return 0;
  const char* value = take_text(&reply);
  if (!CHECK(value && strcmp(value, "beta") == 0, "Settings/Channel read back as %s",
             value ? value : "(none)")) {
    return 0;
  }
  printf("step 3: product attribute Settings/Channel written and read back as \"%s\"\n", value);
  return 1;
}

static int file_exists(const char* name) {
  char path[sizeof folder + 64];
  snprintf(path, sizeof path, "%s/%s", folder, name);
  struct stat info;
  /* An empty file does not count: the store must have written something to it. */
  return stat(path, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

static int step_usage_data(void) {
  payload p = request(0x3d);
  put_u32(&p, product);
  put_u32(&p, client);
  put_text(&p, "started");
  put_text(&p, "1.0");
  put_text(&p, "newcomer");
  put_u32(&p, error_record);
  reader reply;
  if (!EXPECT_OK(p, reply, "0x3d InstrRecordCreate")) return 0;
  usage_record = take_u32(&reply);
  if (!CHECK(usage_record != 0, "usage-data record handle 0")) return 0;

  /* Sent as four raw bytes through put_bytes, so the zeros at the front are data and do not end a
     text. */
  static const uint8_t duration[4] = {0x00, 0x00, 0x00, 0x2a};
  p = request(0x40);
  put_u32(&p, usage_record);
  put_text(&p, "duration");
  put_bytes(&p, duration, sizeof duration);
  put_u32(&p, 1);
  put_u32(&p, error_record);
  if (!EXPECT_OK(p, reply, "0x40 InstrRecordAddEntry")) return 0;

  p = request(0x3f);
  put_u32(&p, usage_record);
  put_u32(&p, product);
  put_u32(&p, client);
  put_text(&p, NULL);
  put_u32(&p, error_record);
  if (!EXPECT_OK(p, reply, "0x3f InstrRecordStore")) return 0;

  p = request(0x3c);
  put_u32(&p, product);
  put_u32(&p, client);
  put_text(&p, NULL);
  put_u32(&p, error_record);
  if (!EXPECT_OK(p, reply, "0x3c InstrStoreGetCount")) return 0;
  /* The fields must be taken in reply order, file size first and record count second. */
  uint32_t file_size = take_u32(&reply);
  uint32_t records = take_u32(&reply);
  /* Exactly one record is expected because the folder is new and this step stores once. */
  if (!CHECK(!reply.broken && records == 1, "the store holds %u records", records) ||
      !CHECK(file_size > 0, "the store file has %u bytes", file_size)) {
    return 0;
  }
  /* The stores went to the folder, not to the session's memory. */
  if (!CHECK(file_exists("update.xml") && file_exists("productconfig.xml"),
             "update.xml and productconfig.xml are not in %s", folder)) {
    return 0;
  }
  printf("step 4: usage-data record 0x%08x stored; the store holds %u record in %u bytes\n",
         usage_record, records, file_size);
  return 1;
}

/* Opcode 0x02 answers with an i32 and the other two with a u16, and the wrong reader would break
   on the type. Failure gives -1, which no u16 can equal. */
static int32_t read_error_number(uint16_t opcode) {
  payload p = request(opcode);
  put_u32(&p, error_record);
  reader reply;
  if (!call(&p, &reply)) return -1;
  int32_t value = opcode == 0x02 ? take_i32(&reply) : (int32_t)take_u16(&reply);
  return reply.broken ? -1 : value;
}

static int step_failing_call(void) {
  payload p = request(0x27);
  put_u32(&p, product);
  put_text(&p, "Settings");
  put_text(&p, "Missing");
  put_u32(&p, error_record);
  reader reply;
  /* Uses call and not call_ok, since the step wants the ok of 0 and must look at what follows it. */
  if (!call(&p, &reply)) return 0;
  uint8_t ok = take_u8(&reply);
  if (!CHECK(!reply.broken && ok == 0, "reading a missing attribute answered ok %u", ok) ||
      !CHECK(reply.pos == reply.size, "%u bytes after ok 0", reply.size - reply.pos)) {
    return 0;
  }

  p = request(0x59);
  put_u32(&p, error_record);
  if (!call(&p, &reply)) return 0;
  /* The six fields are taken in wire order, and one test of broken afterwards covers them all. */
  int32_t error_class = take_i32(&reply);
  uint32_t code = (uint32_t)take_i32(&reply);
  int32_t sub_code = take_i32(&reply);
  uint32_t location = (uint32_t)take_i32(&reply);
  uint16_t unit = take_u16(&reply);
  uint16_t line = take_u16(&reply);
  if (!CHECK(!reply.broken, "0x59 reply") ||
      !CHECK(error_class == 4 && code == 0x730000A5u && sub_code == 0 && location == 0x400A2765u &&
                 unit == 0x400A && line == 0x2765,
             "summary: class %d code 0x%08X sub-code %d location 0x%08X unit 0x%04X line 0x%04X",
             error_class, code, sub_code, location, unit, line)) {
    return 0;
  }
  /* The one-field getters answer the same. */
  int32_t single_code = read_error_number(0x02);
  int32_t single_unit = read_error_number(0x09);
  int32_t single_line = read_error_number(0x08);
  if (!CHECK((uint32_t)single_code == code && single_unit == unit && single_line == line,
             "0x02/0x09/0x08 answered 0x%08X 0x%04X 0x%04X", (uint32_t)single_code, single_unit,
             single_line)) {
    return 0;
  }

  p = request(0x0a);
  put_u32(&p, error_record);
  if (!call(&p, &reply)) return 0;
  const char* text = take_text(&reply);
  /* The inner bracket repeats the code, sub-code and location of the summary, in hexadecimal
     without a prefix. It still describes the missing attribute because the reads in between did
     not clear the record. */
  if (!CHECK(text && strcmp(text, "[1,7E2,2,1[730000A5,0,400A2765]]") == 0, "error record text %s",
             text ? text : "(none)")) {
    return 0;
  }
  printf("step 5: a missing attribute fails: code 0x%08X, unit 0x%04X, line 0x%04X, text %s\n",
         code, unit, line, text);
  return 1;
}

static int handle_count(void) {
  payload p = request(0x56);
  reader reply;
  if (!call(&p, &reply)) return -1;
  uint32_t count = take_u32(&reply);
  /* The -1 for a failed call matches neither of the counts the teardown expects. */
  return reply.broken ? -1 : (int)count;
}

static int step_teardown(void) {
  /* Results are gathered with &= and not &&, so one failed destroy does not keep the later ones
     from running. */
  int done = 1;
  if (usage_record) {
    payload p = request(0x3e);
    put_u32(&p, usage_record);
    put_u32(&p, error_record);
    done &= CHECK(destroy(&p), "0x3e InstrRecordDestroy");
    /* A call that succeeds leaves the record clear of the earlier failure. */
    done &= CHECK(read_error_number(0x02) == 0, "error code after a call that succeeded");
  }
  if (product) {
    payload p = request(0x1c);
    put_u32(&p, product);
    /* Destroying the product takes the client's handle as well, so the client has to go after it. */
    put_u32(&p, client);
    put_u32(&p, error_record);
    done &= CHECK(destroy(&p), "0x1c ProductDestroy");
  }
  if (client) {
    payload p = request(0x14);
    put_u32(&p, client);
    put_u32(&p, error_record);
    done &= CHECK(destroy(&p), "0x14 ClientDestroy");
  }
  if (error_record) {
    int count = handle_count();
    /* With the usage record, product and client gone, the error record must be the only handle
       left; a higher count means one of them survived. */
    done &= CHECK(count == 1, "%d handles before the error record goes", count);
    payload p = request(0x01);
    put_u32(&p, error_record);
    done &= CHECK(destroy(&p), "0x01 ErrDestroy");
    count = handle_count();
    done &= CHECK(count == 0, "%d handles left", count);
  }
  if (session_id) {
    /* The close message is just type 2 and the session id, with no payload length. */
    put_be(buffer, 2, 2);
    put_be(buffer + 2, session_id, 2);
    uint32_t result = marshall(buffer, kBufferSize);
    done &= CHECK(result == 0 && get_be(buffer, 2) == 4 && get_be(buffer + 2, 2) == session_id,
                  "close: result %u, reply type %u", result, get_be(buffer, 2));
  }
  /* Nothing of the library's is left for the leak checker. */
  uint32_t result = marshall(NULL, 0);
  done &= CHECK(result == 0, "marshall(NULL, 0) answered %u", result);
  if (done) printf("step 6: record, product, client and error record destroyed, session closed\n");
  return done;
}

static int remove_entry(const char* path, const struct stat* info, int flag, struct FTW* walk) {
  (void)info;
  (void)flag;
  (void)walk;
  /* remove handles both files and empty directories. A nonzero result stops the walk and reaches
     main as a failure. */
  return remove(path);
}

int main(void) {
  /* Keeps the step lines in order with the messages on stderr when stdout is not a terminal. It
     has to come before the first output. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  /* The chain stops at the first step that fails, because each later one needs what the earlier
     ones made. */
  int done = step_session() && step_client_and_product() && step_attribute() && step_usage_data() &&
             step_failing_call();
  done &= step_teardown();
  /* FTW_DEPTH visits a directory after its contents, so it is empty when removed, and FTW_PHYS
     removes symbolic links themselves without following them out of the folder. */
  if (folder[0] && nftw(folder, remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0) {
    CHECK(0, "could not remove %s", folder);
  }
  if (!done || failures) {
    printf("newcomer: FAILED (%d failed checks)\n", failures);
    return 1;
  }
  return 0;
}
