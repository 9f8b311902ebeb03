#pragma once

// A list that several records hold at once and each changes as its own. A
// copy shares the elements; a change through any holder first copies them
// when another holder shares them. The findings of a check live in one:
// the scoring result, the run artifact made from it and the outcome of the
// check carry the same list, where plain vectors would hold tens of
// thousands of findings twice at the peak of the check.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace tarven::models {

template <typename T>
class SharedList {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;
  // Reading never copies, so iteration is read-only; elements change
  // through operator[] or items_to_change().
  using iterator = const_iterator;
  using size_type = std::size_t;

  SharedList() = default;
  // Implicit: wherever a list is given, a vector will do, and is moved in.
  SharedList(std::vector<T> items)  // NOLINT(google-explicit-constructor)
      : list_(items.empty()
                  ? nullptr
                  : std::make_shared<std::vector<T>>(std::move(items))) {}
  SharedList(std::initializer_list<T> items)
      : SharedList(std::vector<T>(items)) {}

  const std::vector<T>& items() const { return list_ ? *list_ : none(); }
  // NOLINTNEXTLINE(google-explicit-constructor)
  operator const std::vector<T>&() const { return items(); }

  const_iterator begin() const { return items().begin(); }
  const_iterator end() const { return items().end(); }
  std::size_t size() const { return list_ ? list_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T& operator[](std::size_t at) const { return items()[at]; }
  const T& front() const { return items().front(); }
  const T& back() const { return items().back(); }

  // The elements to change, copied first when another holder shares them.
  std::vector<T>& items_to_change() {
    if (!list_)
      list_ = std::make_shared<std::vector<T>>();
    else if (list_.use_count() > 1)
      list_ = std::make_shared<std::vector<T>>(*list_);
    return *list_;
  }
  T& operator[](std::size_t at) { return items_to_change()[at]; }
  void push_back(T item) { items_to_change().push_back(std::move(item)); }
  void pop_back() { items_to_change().pop_back(); }

  // True when both hold the very same elements, as a copy does until one
  // of them changes.
  bool shares_with(const SharedList& other) const {
    return list_ != nullptr && list_ == other.list_;
  }

  bool operator==(const SharedList& other) const {
    return list_ == other.list_ || items() == other.items();
  }
  bool operator==(const std::vector<T>& other) const {
    return items() == other;
  }

 private:
  static const std::vector<T>& none() {
    static const std::vector<T> empty;
    return empty;
  }

  // Null while empty, so a record without elements allocates nothing.
  std::shared_ptr<std::vector<T>> list_;
};

}  // namespace tarven::models
