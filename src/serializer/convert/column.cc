#include "serializer/convert/column.h"

#include <charconv>

namespace ombrix::convert {

Column null_column(size_t length) {
  Column column;
  column.kind = CellKind::Null;
  column.length = length;
  return column;
}

Column constant_column(size_t length, std::string text) {
  Column column;
  column.kind = CellKind::Constant;
  column.length = length;
  column.bytes = std::move(text);
  return column;
}

TextBuilder::TextBuilder() {
  column_.kind = CellKind::Text;
  column_.offsets.push_back(0);
}

void TextBuilder::end_value(bool present) {
  validity_.push(present, column_.offsets.size() - 1);
  column_.offsets.push_back(column_.bytes.size());
}

void TextBuilder::add(std::string_view value) {
  if (column_.ascii) {
    for (unsigned char c : value) {
      if (c >= 0x80) {
        column_.ascii = false;
        break;
      }
    }
  }
  column_.bytes.append(value);
  end_value(true);
}

void TextBuilder::add_null() { end_value(false); }

void TextBuilder::add_with_suffix(int64_t value, std::string_view suffix) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  column_.bytes.append(digits, end);
  column_.bytes.push_back('_');
  column_.bytes.append(suffix);
  if (column_.ascii) {
    for (unsigned char c : suffix) column_.ascii = column_.ascii && c < 0x80;
  }
  end_value(true);
}

Column TextBuilder::finish() {
  column_.length = column_.offsets.size() - 1;
  column_.valid = validity_.take();
  return std::move(column_);
}

}  // namespace ombrix::convert
