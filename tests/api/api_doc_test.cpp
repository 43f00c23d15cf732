// The hexadecimal examples of docs/api.md, read from the page and replayed through marshall():
// what an application developer builds from them must be what the library answers.
//
// A "```hex request N" block is an envelope sent in a buffer of N bytes, and the "```hex
// reply" block after it the first bytes of that buffer afterwards. A "```hex call" block is a
// call's payload sent in one session opened for all of them, and the "```hex answer" block
// after it its reply payload. Handles are drawn at random: the page's own handle values stand
// for the ones the library hands out, learnt where a reply makes a handle.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "api/handler_families.h"
#include "services/core/big_endian.h"
#include "tests/support/api_session.h"

namespace zyk::test {
namespace {

struct Block {
  std::string kind;  // request, reply, call, answer
  std::string argument;
  Bytes bytes;
  int line;
};

bool IsByte(const std::string& token) {
  return token.size() == 2 && std::isxdigit(static_cast<unsigned char>(token[0])) &&
         std::isxdigit(static_cast<unsigned char>(token[1]));
}

// The page's hex blocks in order. A line holds bytes up to a "#", which starts a comment.
std::vector<Block> HexBlocks() {
  std::ifstream page(ZYK_SOURCE_DIR "/docs/api.md");
  std::vector<Block> blocks;
  Block* block = nullptr;
  int number = 0;
  for (std::string line; std::getline(page, line);) {
    ++number;
    if (line.rfind("```hex ", 0) == 0) {
      std::istringstream words(line.substr(7));
      blocks.push_back({});
      block = &blocks.back();
      block->line = number;
      words >> block->kind >> block->argument;
    } else if (line.rfind("```", 0) == 0) {
      block = nullptr;
    } else if (block != nullptr) {
      std::istringstream tokens(line.substr(0, line.find('#')));
      for (std::string token; tokens >> token;) {
        EXPECT_TRUE(IsByte(token)) << "docs/api.md:" << number << ": \"" << token << "\"";
        block->bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
      }
    }
  }
  return blocks;
}

std::vector<Block> BlocksOf(std::initializer_list<const char*> kinds) {
  std::vector<Block> kept;
  for (Block& block : HexBlocks()) {
    for (const char* kind : kinds) {
      if (block.kind == kind) kept.push_back(std::move(block));
    }
  }
  return kept;
}

// One field of a payload: where its value starts, its type and its length.
struct FieldAt {
  std::size_t value;
  std::uint16_t type;
  std::uint32_t length;
};

// Bytes as the page writes them, so that a difference reads as the page does.
std::string Hex(const Bytes& bytes) {
  std::string text;
  for (std::uint8_t byte : bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    if (!text.empty()) text += ' ';
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::vector<FieldAt> FieldsOf(const Bytes& payload) {
  std::vector<FieldAt> fields;
  for (std::size_t at = 0; payload.size() - at >= 6;) {
    const std::uint16_t type = LoadU16BE(&payload[at]);
    const std::uint32_t length = LoadU32BE(&payload[at + 2]);
    if (payload.size() - at - 6 < length) break;
    fields.push_back({at + 6, type, length});
    at += 6 + length;
  }
  return fields;
}

TEST(ApiDocTest, TheEnvelopesOfTheWholeExchangeAreTheLibrarys) {
  const std::vector<Block> blocks = BlocksOf({"request", "reply"});
  ASSERT_GE(blocks.size(), 10u) << "the page's exchange is missing";
  Library lib;
  lib.Release();  // a new dispatcher: the session and retry ids start at 1
  for (std::size_t i = 0; i + 1 < blocks.size(); i += 2) {
    const Block& request = blocks[i];
    const Block& reply = blocks[i + 1];
    SCOPED_TRACE(testing::Message() << "docs/api.md:" << request.line);
    ASSERT_EQ(request.kind, "request");
    ASSERT_EQ(reply.kind, "reply");
    const auto capacity = static_cast<std::uint32_t>(std::stoul(request.argument));
    const Exchanged exchanged = lib.Exchange(request.bytes, capacity);
    ASSERT_EQ(exchanged.result, 0u);
    EXPECT_EQ(Hex(exchanged.Head(reply.bytes.size())), Hex(reply.bytes));
  }
  lib.Release();
}

// The page's handles, mapped to the library's as the replies make them.
class Handles {
 public:
  // Every u32 field of `payload` that holds a handle the page made gets the library's.
  Bytes Substituted(Bytes payload) const {
    for (const FieldAt& field : FieldsOf(payload)) {
      if (field.type != tzv::kFieldUInt32 || field.length != 4) continue;
      const auto found = handles_.find(LoadU32BE(&payload[field.value]));
      if (found != handles_.end()) StoreU32BE(&payload[field.value], found->second);
    }
    return payload;
  }

  // Learns the handles that a reply to `opcode` makes, where the page's reply holds its own;
  // the library's reply then reads as the page's.
  void Learn(std::uint16_t opcode, const Bytes& page, const Bytes& library) {
    const tzv::HandlerRow* row = tzv::FindRow(static_cast<tzv::Opcode>(opcode));
    const std::vector<FieldAt> page_fields = FieldsOf(page);
    const std::vector<FieldAt> library_fields = FieldsOf(library);
    if (row == nullptr || page_fields.empty() || page_fields.size() != library_fields.size() ||
        LoadU16BE(&page[page_fields[0].value]) != 0) {
      return;  // not a status 0 reply of the page's
    }
    for (std::size_t i = 0; i < row->reply.size() && i + 1 < page_fields.size(); ++i) {
      const tzv::FieldRole role = row->reply[i].role;
      if (role != tzv::FieldRole::kNewHandle && role != tzv::FieldRole::kBorrowed) continue;
      const FieldAt& field = page_fields[i + 1];
      if (field.type != tzv::kFieldUInt32 || library_fields[i + 1].type != tzv::kFieldUInt32) {
        continue;
      }
      const std::uint32_t page_handle = LoadU32BE(&page[field.value]);
      EXPECT_EQ(handles_.count(page_handle), 0u) << "the page uses one handle twice";
      handles_[page_handle] = LoadU32BE(&library[library_fields[i + 1].value]);
    }
  }

 private:
  std::map<std::uint32_t, std::uint32_t> handles_;
};

TEST(ApiDocTest, TheWorkedCallsAnswerWhatThePageSays) {
  const std::vector<Block> blocks = BlocksOf({"call", "answer"});
  ASSERT_GE(blocks.size(), 20u) << "the page's worked calls are missing";
  Library lib;
  ApiSession session(lib);
  Handles handles;
  for (std::size_t i = 0; i + 1 < blocks.size(); i += 2) {
    const Block& call = blocks[i];
    const Block& answer = blocks[i + 1];
    SCOPED_TRACE(testing::Message() << "docs/api.md:" << call.line);
    ASSERT_EQ(call.kind, "call");
    ASSERT_EQ(answer.kind, "answer");
    ASSERT_GE(call.bytes.size(), 8u);
    const Bytes reply = session.Call(handles.Substituted(call.bytes));
    handles.Learn(LoadU16BE(&call.bytes[6]), answer.bytes, reply);
    EXPECT_EQ(Hex(reply), Hex(handles.Substituted(answer.bytes)));
  }
}

}  // namespace
}  // namespace zyk::test
