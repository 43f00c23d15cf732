#include "session/field_writer.h"

#include <stdexcept>

namespace tzv {

std::uint8_t* TLVWriter::ReserveInVector(std::uint64_t n) {
  if (position_ + n > vector_->size()) vector_->resize(position_ + n);
  return vector_->data() + position_;
}

void TLVWriter::ThrowTooLong(const char* what) {
  throw std::length_error(what);
}

}  // namespace tzv
