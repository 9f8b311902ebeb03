#pragma once

// Streaming splitter: hands out the complete elements found at chosen paths
// of a document while it is still being inflated. It only finds where tags
// begin and end (quotes, comments, CDATA and processing instructions
// respected); each handed-out element is then parsed by pugixml.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace tarven::adapters::xlsx::detail {

class ZipArchive;

class ElementSplitter {
 public:
  using Handler =
      std::function<void(std::size_t path_index, std::string_view xml)>;

  // Elements at paths (element names from the root, local names) go to
  // handler with the position of their path; root names the document
  // element the part must have.
  ElementSplitter(std::string part, std::string root,
                  std::vector<std::vector<std::string>> paths, Handler handler);

  // Children named child of the element at container are handed to
  // on_children in runs: a writable range that holds nothing but complete
  // children and the text between them, for one parse of the whole run.
  // Only while no comment, CDATA section or processing instruction shows up
  // there; from then on they are handed out one by one again.
  static constexpr std::size_t MAX_RUN_BYTES = 4 << 20;

  void hand_out_runs(
      std::vector<std::string> container, std::string child,
      std::function<void(char* data, std::size_t size)> on_children);

  void feed(const char* data, std::size_t size);

  // Throws XlsxError when the document ended before it was complete.
  void finish();

 private:
  [[noreturn]] void _fail(const std::string& what) const;
  std::size_t _find_end(std::string_view pattern, std::size_t from) const;
  std::size_t _tag_end(std::size_t from) const;
  bool _matches(std::size_t depth, std::string_view name,
                std::size_t* index) const;
  bool _run_step();
  bool _has_special_markup();
  void _emit_run(std::size_t end);
  void _scan();
  std::optional<bool> _names_capture(std::size_t at) const;
  void _open_tag(std::size_t end);
  void _close_tag(std::size_t end);
  void _compact();

  std::string part_;
  std::string root_;
  std::vector<std::vector<std::string>> paths_;
  Handler handler_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::vector<std::string> stack_;
  bool seen_root_ = false;
  std::optional<std::size_t> capture_start_;
  std::string capture_name_;
  std::vector<std::string> run_container_;
  std::string run_child_;
  std::function<void(char*, std::size_t)> on_run_;
  bool in_run_ = false;
  std::size_t checked_ = 0;
  std::string run_end_container_;
  std::string run_end_child_;
  std::size_t capture_index_ = 0;
  std::size_t capture_depth_ = 0;
};

// Collects handed-out elements into batches for one parse each: one
// pugixml parse per element would cost more than the parsing itself.
class FragmentBatch {
 public:
  static constexpr std::size_t FLUSH_BYTES = 1 << 20;

  // on_batch parses the batch where it lies, or copies it.
  explicit FragmentBatch(
      std::function<void(char* data, std::size_t size)> on_batch);

  void add(std::string_view xml);
  void flush();

 private:
  std::function<void(char*, std::size_t)> on_batch_;
  std::string text_;
};

// Inflates a part into the splitter and calls after once it is complete. A
// UTF-8 byte-order mark is passed over; a UTF-16 part is refused.
void stream_document(const ZipArchive& zip, const std::string& part,
                     std::uint64_t limit, ElementSplitter& splitter,
                     const std::function<void()>& after);

}  // namespace tarven::adapters::xlsx::detail
