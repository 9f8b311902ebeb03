#include "state/json_parse.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarven::state {
namespace {

using Members = Json::object_t::Container;

Members& members_of(Json& object) {
  return static_cast<Members&>(object.get_ref<Json::object_t&>());
}

// Builds the document from the parser's events, as the library's own
// builder does, except for two things: a member is looked up through an
// index once an object has more than a few, and members are gathered with
// non-const keys first, so that a growing object moves them instead of
// copying them (the library's object keeps its keys const).
class OrderedBuilder {
 public:
  explicit OrderedBuilder(Json& root) : root_(root) {}

  bool null() { return place(Json(nullptr)); }
  bool boolean(bool value) { return place(Json(value)); }
  bool number_integer(Json::number_integer_t value) {
    return place(Json(value));
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return place(Json(value));
  }
  bool number_float(Json::number_float_t value, const std::string&) {
    return place(Json(value));
  }
  bool string(Json::string_t& value) { return place(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return place(Json(std::move(value))); }

  bool start_object(std::size_t) {
    Json* object = insert(Json::object());
    frames_.emplace_back();
    frames_.back().value = object;
    return true;
  }
  bool key(Json::string_t& key) {
    Frame& frame = frames_.back();
    std::optional<std::size_t> at = find(frame, key);
    if (!at) {
      at = frame.members.size();
      frame.members.emplace_back(key, Json());
      if (frame.index) {
        frame.index->emplace(std::move(key), *at);
      } else if (frame.members.size() > INDEX_FROM) {
        frame.index =
            std::make_unique<std::unordered_map<std::string, std::size_t>>();
        for (std::size_t i = 0; i < frame.members.size(); ++i) {
          frame.index->emplace(frame.members[i].first, i);
        }
      }
    }
    frame.slot = &frame.members[*at].second;
    return true;
  }
  bool end_object() {
    Frame& frame = frames_.back();
    Members& members = members_of(*frame.value);
    members.reserve(frame.members.size());
    for (auto& [key, value] : frame.members) {
      members.emplace_back(std::move(key), std::move(value));
    }
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Json* array = insert(Json::array());
    frames_.emplace_back();
    frames_.back().value = array;
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  template <typename Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

 private:
  static constexpr std::size_t INDEX_FROM = 16;

  struct Frame {
    Json* value = nullptr;
    // An object's members until it closes; empty for an array.
    std::vector<std::pair<std::string, Json>> members;
    Json* slot = nullptr;  // the member named by the last key
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
  };

  static std::optional<std::size_t> find(const Frame& frame,
                                         const std::string& key) {
    if (frame.index) {
      auto it = frame.index->find(key);
      if (it == frame.index->end()) return std::nullopt;
      return it->second;
    }
    for (std::size_t i = 0; i < frame.members.size(); ++i) {
      if (frame.members[i].first == key) return i;
    }
    return std::nullopt;
  }

  // Pointers into a container stay valid: a parent receives no new element
  // while the child it holds is still open.
  Json* insert(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& frame = frames_.back();
    if (frame.value->is_array()) {
      frame.value->push_back(std::move(value));
      return &frame.value->back();
    }
    *frame.slot = std::move(value);
    return frame.slot;
  }
  bool place(Json value) {
    insert(std::move(value));
    return true;
  }

  Json& root_;
  std::vector<Frame> frames_;
};

}  // namespace

Json parse_ordered_json(std::string_view text) {
  Json root;
  OrderedBuilder builder(root);
  Json::sax_parse(text.begin(), text.end(), &builder);
  return root;
}

void reserve_members(Json& object, std::size_t count) {
  if (object.is_null()) object = Json::object();
  members_of(object).reserve(count);
}

void append_member(Json& object, std::string key, Json value) {
  if (object.is_null()) object = Json::object();
  members_of(object).emplace_back(std::move(key), std::move(value));
}

}  // namespace tarven::state
