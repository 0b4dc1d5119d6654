// The expression engine's collections: an owning list, a sorted owning list
// with a binary-search key lookup, the word table and the token list.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "dbf/Dbf_PrsDef.h"

namespace pagorix::dbf {

// A list that owns its items; destroying it disposes of every item.
template <typename T>
class TOCollection {
 public:
  TOCollection() = default;
  TOCollection(const TOCollection&) = delete;
  TOCollection& operator=(const TOCollection&) = delete;
  virtual ~TOCollection() = default;

  int Count() const { return static_cast<int>(items_.size()); }
  T* At(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
  void Reserve(int capacity) { items_.reserve(static_cast<size_t>(capacity)); }
  T* Add(std::unique_ptr<T> item) {
    items_.push_back(std::move(item));
    return items_.back().get();
  }
  void DisposeAll() { items_.clear(); }
  void DisposeAt(int index) { items_.erase(items_.begin() + index); }

 protected:
  void InsertAt(int index, std::unique_ptr<T> item) { items_.insert(items_.begin() + index, std::move(item)); }

 private:
  std::vector<std::unique_ptr<T>> items_;
};

// A TOCollection kept in key order. With AllowDuplicates a new item goes
// before the items of equal key, so the item inserted last is found first.
template <typename T, typename Key>
class TSortedCollection : public TOCollection<T> {
 public:
  bool AllowDuplicates() const { return allow_duplicates_; }
  void SetAllowDuplicates(bool value) { allow_duplicates_ = value; }

  virtual int Compare(const Key& a, const Key& b) const = 0;
  virtual Key KeyOfItem(const T& item) const = 0;

  // Binary search. Found: `index` is the first item of equal key. Not
  // found: `index` is where the key would be inserted.
  virtual bool FindKey(const Key& key, int& index) const {
    int low = 0;
    int high = this->Count() - 1;
    bool found = false;
    while (low <= high) {
      const int middle = low + (high - low) / 2;
      const int order = Compare(KeyOfItem(*this->At(middle)), key);
      if (order < 0) {
        low = middle + 1;
      } else {
        high = middle - 1;
        if (order == 0) {
          found = true;
          if (!allow_duplicates_) low = middle;
        }
      }
    }
    index = low;
    return found;
  }

  // -1 when the item is not in the list.
  virtual int IndexOfItem(const T* item) const {
    int index = 0;
    if (!item || !FindKey(KeyOfItem(*item), index)) return -1;
    if (!allow_duplicates_) return this->At(index) == item ? index : -1;
    for (; index < this->Count(); ++index) {
      if (this->At(index) == item) return index;
      if (Compare(KeyOfItem(*this->At(index)), KeyOfItem(*item)) != 0) break;
    }
    return -1;
  }

  // Returns the item, or null when its key is present and duplicates are
  // not allowed (the item is then disposed of).
  virtual T* InsertItem(std::unique_ptr<T> item) {
    int index = 0;
    if (FindKey(KeyOfItem(*item), index) && !allow_duplicates_) return nullptr;
    T* inserted = item.get();
    this->InsertAt(index, std::move(item));
    return inserted;
  }

  // Replaces the first item of equal key, if any.
  virtual T* ReinsertItem(std::unique_ptr<T> item) {
    int index = 0;
    if (FindKey(KeyOfItem(*item), index)) this->DisposeAt(index);
    return InsertItem(std::move(item));
  }

 private:
  bool allow_duplicates_ = false;
};

// The word table, sorted by name ignoring the case of ASCII letters.
class TExpressList final : public TSortedCollection<TExprWord, std::string_view> {
 public:
  int Compare(const std::string_view& a, const std::string_view& b) const override;
  std::string_view KeyOfItem(const TExprWord& item) const override { return item.Name(); }
};

// A token list: words the word table or the parser's constants own.
using TExprCollection = std::vector<TExprWord*>;

}  // namespace pagorix::dbf
