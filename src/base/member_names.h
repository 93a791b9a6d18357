// The names of a group's members, one after another in one text with where each ends: a group
// of many members costs two allocations, not one a member, and a listing of a million groups
// reuses them from group to group.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/wide_text.h"

namespace quillmot {

class MemberNames {
 public:
  MemberNames() = default;
  MemberNames(std::initializer_list<std::u16string_view> names) {
    for (std::u16string_view name : names) push_back(name);
  }

  void clear() {
    text_.clear();
    ends_.clear();
  }
  void push_back(std::u16string_view name) {
    text_.append(name);
    ends_.push_back(text_.size());
  }
  // Appends a name given as bytes, each byte the character of the same value.
  void push_back_bytes(std::string_view bytes) {
    append_widened(bytes, text_);
    ends_.push_back(text_.size());
  }
  void append(const MemberNames& more) {
    for (size_t i = 0; i < more.size(); ++i) push_back(more[i]);
  }

  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // The characters of every name together, without delimiters.
  size_t characters() const { return text_.size(); }
  std::u16string_view operator[](size_t i) const {
    const size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::u16string_view(text_).substr(start, ends_[i] - start);
  }

  bool operator==(const MemberNames& other) const {
    return text_ == other.text_ && ends_ == other.ends_;
  }

 private:
  std::u16string text_;
  std::vector<size_t> ends_;
};

}  // namespace quillmot
