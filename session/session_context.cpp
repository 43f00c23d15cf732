#include "session/session_context.h"

#include <string_view>

#include "platform/text_codec.h"
#include "platform/win_error.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/host/host_id_value.h"
#include "services/store/store_io.h"

namespace {

constexpr std::uint16_t kLineUtf8Measure = 30;
constexpr std::uint16_t kLineUtf8Convert = 38;
constexpr std::uint16_t kLineHasDirectory = 158;
constexpr std::uint16_t kLineStorePath = 175;

constexpr std::uint32_t kHostIdCustom = 8;

// Only one context is current: the one of the session called last.
SessionContext* current_context = nullptr;
bool hooks_installed = false;

}  // namespace

SessionContext::~SessionContext() {
  if (current_context == this) current_context = nullptr;
  if (custom_host_id_ != nullptr) HostIdValueFree(&custom_host_id_, nullptr);
}

int SessionContext::SetStorageDirectory(const char* directory, ErrorRecord* /*err*/) {
  if (directory == nullptr || *directory == '\0') {
    storage_directory_.clear();
  } else {
    storage_directory_ = EnsureTrailingSeparator(directory);
  }
  CreateMutex();
  return 1;
}

void SessionContext::SetPublisherName(const char* name) {
  publisher_name_ = name != nullptr ? name : "";
  CreateMutex();
}

void SessionContext::CreateMutex() {
  // Made once, from the name current when both settings are first known; a failure leaves
  // none, so the next setting tries again.
  if (named_mutex_ || storage_directory_.empty() || publisher_name_.empty()) return;
  named_mutex_ = std::make_unique<NamedMutex>(kSessionMutexPrefix + publisher_name_);
}

int SessionContext::SetCustomHostId(const char* text, ErrorRecord* err) {
  if (custom_host_id_ != nullptr && !HostIdValueFree(&custom_host_id_, err)) {
    custom_host_id_ = nullptr;
    return 0;
  }
  // An empty text removes the host id too: no host id may be "8:" alone.
  if (text == nullptr || *text == '\0') return 1;
  return HostIdValueCreate(&custom_host_id_, kHostIdCustom, text, err);
}

bool SessionContext::Lock() {
  return named_mutex_ && named_mutex_->Lock(false);
}

void SessionContext::Unlock() {
  if (named_mutex_) named_mutex_->Unlock();
}

std::string GetStorageDirectory(const SessionContext& context) {
  return context.storage_directory();
}

std::string EnsureTrailingSeparator(std::string text) {
  if (text.empty() || (text.back() != '\\' && text.back() != '/')) text += '\\';
  return text;
}

WidePath Utf8ToWideVector(const std::string& text, ErrorRecord* err) {
  const auto length = static_cast<std::uint32_t>(text.size());
  std::uint32_t needed = 0;
  if (plat::Utf8ToUtf16(text.data(), length, nullptr, 0, &needed) != win::kSuccess || needed == 0) {
    ErrSet(err, err::kTextConversion, win::GetLastError(), unit::kSessionContext, kLineUtf8Measure);
    return {};
  }
  WidePath wide(needed, u'\0');
  std::uint32_t written = 0;
  if (plat::Utf8ToUtf16(text.data(), length, wide.data(), needed, &written) != win::kSuccess ||
      written != needed) {
    ErrSet(err, err::kTextConversion, win::GetLastError(), unit::kSessionContext, kLineUtf8Convert);
    return {};
  }
  return wide;
}

const char16_t* XmlStoreFileName(std::uint32_t store_type) {
  const StoreTypeRow* row = StoreTypeRowOf(store_type);
  return row != nullptr && row->fixed_file_name != nullptr ? row->fixed_file_name : u"";
}

WidePath BuildStorePath(const SessionContext& context, std::uint32_t store_type, ErrorRecord* err) {
  WidePath path = Utf8ToWideVector(context.storage_directory(), err);
  if (!path.empty()) path += XmlStoreFileName(store_type);
  return path;
}

WidePath GetCachedStorePath(SessionContext& context, std::uint32_t store_type,
                            std::uint32_t store_id, ErrorRecord* err) {
  // Paths keep the directory they were built with, for the life of the session.
  const std::pair key{store_type, store_id};
  if (const auto found = context.store_paths_.find(key); found != context.store_paths_.end()) {
    return found->second;
  }
  WidePath path = BuildStorePath(context, store_type, err);
  if (!path.empty()) context.store_paths_.emplace(key, path);
  return path;
}

void SessionActivateContext(SessionContext* context) {
  current_context = context;
  if (!hooks_installed) {
    TrackedSetAllocHook(SessionAllocHook);
    TrackedSetFreeHook(SessionFreeHook);
    hooks_installed = true;
  }
}

SessionContext* SessionCurrentContext() {
  return current_context;
}

void SessionAllocHook(std::uint32_t /*serial*/, std::uint32_t size) {
  if (current_context == nullptr) return;
  current_context->bytes_in_use_ += size;
  if (current_context->bytes_in_use_ > current_context->peak_bytes_) {
    current_context->peak_bytes_ = current_context->bytes_in_use_;
  }
}

void SessionFreeHook(std::uint32_t /*serial*/, std::uint32_t size) {
  if (current_context == nullptr) return;
  current_context->bytes_in_use_ -= size;
}

int SessionHasStorageDirectory(bool* has_directory, ErrorRecord* err) {
  if (current_context == nullptr) {
    return ErrSet(err, err::kNoActiveContext, 0, unit::kSessionContext, kLineHasDirectory);
  }
  *has_directory = !current_context->storage_directory().empty();
  return 1;
}

int SessionSelectStoreIoTable(StoreIoTable* table, ErrorRecord* err) {
  bool has_directory = false;
  if (!SessionHasStorageDirectory(&has_directory, err)) return 0;
  return has_directory ? FileStoreFillTable(table, err) : MemStoreFillTable(table, 0, err);
}

WidePath SessionGetStorePath(std::uint32_t store_type, std::uint32_t store_id, ErrorRecord* err) {
  if (current_context == nullptr) {
    ErrSet(err, err::kNoActiveContext, 0, unit::kSessionContext, kLineStorePath);
    return {};
  }
  return GetCachedStorePath(*current_context, store_type, store_id, err);
}

MemoryStoreBuffer* SessionGetMemoryFile(std::uint32_t store_type, std::uint32_t store_id) {
  if (current_context == nullptr) return nullptr;
  return current_context->memory_store().GetOrCreate(store_type, store_id);
}

MemoryStore* SessionGetMemoryStore() {
  return current_context != nullptr ? &current_context->memory_store() : nullptr;
}

const HostIdValue* SessionGetCustomHostId() {
  return current_context != nullptr ? current_context->custom_host_id() : nullptr;
}
