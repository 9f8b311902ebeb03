/*
 * Drives the request-head parser, the chunked-body decoder and the Range chooser with literal
 * bytes, without opening a socket. Tables pair an input with the outcome it must give, and a trace
 * names the failing row. One head test goes on through to_http_request to the decoded path, query
 * and headers. The decoder carries state from one feed to the next, while a Range choice is a
 * single call.
 */
#include "api/http_wire.h"

#include <gtest/gtest.h>

#include "api/byte_range.h"
#include "api/chunked_body.h"

namespace tarven::api {
namespace {

TEST(ParseRequestHead, ReadsValidHeadsAndRefusesAmbiguousOnes) {
  struct Case {
    std::string name, bytes;
    int status;  // 0: valid, -1: more bytes needed
  };
  const std::string host = "Host: x\r\n";
  // Heads without a Host line count as valid here. Two Host lines, or two lengths that differ, are
  // refused because a reader could pick either one; two equal lengths leave no such doubt.
  const Case cases[] = {
      {"plain", "GET / HTTP/1.1\r\n" + host + "\r\n", 0},
      {"bare line feeds", "GET / HTTP/1.1\n" + std::string("Host: x\n\n"), 0},
      {"blank lines first", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", 0},
      {"incomplete", "GET / HTTP/1.1\r\nHost: x\r\n", -1},
      {"no version", "GET /\r\n\r\n", 400},
      {"two blanks in the line", "GET  / HTTP/1.1\r\n\r\n", 400},
      {"absolute target", "GET http://x/ HTTP/1.1\r\n\r\n", 400},
      {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", 505},
      {"folded header", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", 400},
      {"space before colon", "GET / HTTP/1.1\r\nX : a\r\n\r\n", 400},
      {"control character", "GET / HTTP/1.1\r\nX: a\x01\r\n\r\n", 400},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"lengths differ",
       "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"lengths agree",
       "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n", 0},
      {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"length and chunked",
       "POST / HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: "
       "chunked\r\n\r\n",
       400},
      {"gzip coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"head over the limit",
       "GET / HTTP/1.1\r\nX: " + std::string(200, 'a') + "\r\n\r\n", 431},
      {"endless head", "GET / HTTP/1.1\r\nX: " + std::string(200, 'a'), 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With 128 bytes allowed, the short heads fit and the 200-letter header does not. It must give
    // 431 even without its closing blank line, or an endless head would keep asking for more
    // bytes.
    const HeadParse parsed = parse_request_head(c.bytes, 128);
    if (c.status == 0) {
      ASSERT_TRUE(parsed.head.has_value());
      EXPECT_EQ(c.bytes.size(), parsed.consumed);
    } else if (c.status < 0) {
      // No head and no error together mean that the caller should read more and parse again.
      EXPECT_FALSE(parsed.head || parsed.error);
    } else {
      ASSERT_TRUE(parsed.error.has_value());
      EXPECT_EQ(c.status, parsed.error->status);
    }
  }
}

TEST(ParseRequestHead, FramingKeepAliveAndTheDecodedRequest) {
  // HTTP/1.0 closes by default, so keep_alive here comes from the Connection header. Chunked and
  // 100-Continue are spelt with capitals to show that those values are matched without regard to
  // case.
  const HeadParse parsed = parse_request_head(
      "POST /gate/a%20b+c?project_root=%2Ftmp%2Fx+y&flag&q=1&q=2 HTTP/1.0\r\n"
      "Connection: keep-alive\r\nTransfer-Encoding: Chunked\r\n"
      "Expect: 100-Continue\r\nX-Name:  spaced value \r\n\r\nrest",
      4096);
  ASSERT_TRUE(parsed.head.has_value());
  const RequestHead& head = *parsed.head;
  EXPECT_EQ(BodyFraming::CHUNKED, head.framing);
  EXPECT_TRUE(head.keep_alive);
  EXPECT_TRUE(head.expect_continue);
  const HttpRequest request = to_http_request(head, "body");
  EXPECT_EQ("/gate/a b+c", request.path);  // "+" is a blank only in queries
  EXPECT_EQ("/tmp/x y", request.query_param("project_root").value());
  EXPECT_EQ("", request.query_param("flag").value());
  EXPECT_EQ(2u, request.query.count("q"));
  EXPECT_EQ("spaced value", request.header("X-Name").value());

  const auto close11 =
      parse_request_head("GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", 4096);
  EXPECT_FALSE(close11.head->keep_alive);
  EXPECT_FALSE(
      parse_request_head("GET / HTTP/1.0\r\n\r\n", 4096).head->keep_alive);
  EXPECT_EQ("%zz%4", url_decode("%zz%4", false));  // malformed escapes stay
}

TEST(ChunkedDecoder, DecodesInAnyPiecesAndStopsAtTheLimit) {
  const std::string wire =
      "3;ext=1\r\nabc\r\nA\r\n0123456789\r\n0\r\nTrailer: t\r\n\r\nNEXT";
  for (std::size_t piece : {std::size_t{1}, std::size_t{5}, wire.size()}) {
    SCOPED_TRACE(piece);
    // The limit equals the body: 3 bytes plus hexadecimal A, which is 10, makes 13, so reaching
    // the limit must still pass.
    ChunkedDecoder decoder(13);
    std::string body;
    std::size_t at = 0;
    ChunkedDecoder::Status status = ChunkedDecoder::Status::NEED_MORE;
    while (status == ChunkedDecoder::Status::NEED_MORE && at < wire.size()) {
      std::size_t consumed = 0;
      status = decoder.feed(std::string_view(wire).substr(at, piece), consumed,
                            body);
      // feed may take less than it was offered, so the next piece starts after the consumed bytes,
      // not after the piece.
      at += consumed;
    }
    EXPECT_EQ(ChunkedDecoder::Status::DONE, status);
    EXPECT_EQ("abc0123456789", body);
    EXPECT_EQ("NEXT", wire.substr(at));  // the next request is left alone
  }
  struct Case {
    std::string wire;
    ChunkedDecoder::Status status;
  };
  // The first row stops after the size line: 11 announced bytes are refused before any arrive. The
  // 24 hex digits need 96 bits, so a size that wrapped round could look small. The 5000 blanks
  // show that a size line has a length limit of its own.
  const Case refused[] = {
      {"3\r\nabc\r\nB\r\n", ChunkedDecoder::Status::TOO_LARGE},  // 14 > 13
      {"ffffffffffffffffffffffff\r\n", ChunkedDecoder::Status::TOO_LARGE},
      {"x\r\n", ChunkedDecoder::Status::MALFORMED},
      {"3\r\nabcd\r\n", ChunkedDecoder::Status::MALFORMED},
      {"3" + std::string(5000, ' ') + "\r\n", ChunkedDecoder::Status::MALFORMED},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.wire.substr(0, 30));
    ChunkedDecoder decoder(13);
    std::string body;
    std::size_t consumed = 0;
    EXPECT_EQ(c.status, decoder.feed(c.wire, consumed, body));
  }
}

TEST(ChooseRange, OneRangeAtMost) {
  using Kind = RangeChoice::Kind;
  struct Case {
    std::optional<std::string> header;
    Kind kind;
    ByteRange range;
  };
  std::string many = "bytes=0-0";
  for (int i = 1; i < 2500; ++i)
    many += "," + std::to_string(i) + "-" + std::to_string(i);
  const Case cases[] = {
      {std::nullopt, Kind::WHOLE, {}},
      {"bytes=2-4", Kind::PART, {2, 4}},
      {"Bytes=2-", Kind::PART, {2, 9}},
      {"bytes=-3", Kind::PART, {7, 9}},
      {"bytes=-30", Kind::PART, {0, 9}},
      {"bytes=5-99", Kind::PART, {5, 9}},
      {"bytes=10-", Kind::UNSATISFIABLE, {}},
      {"bytes=-0", Kind::UNSATISFIABLE, {}},
      {"bytes=4-2", Kind::WHOLE, {}},
      {"bytes=0-1,3-4", Kind::WHOLE, {}},
      {many, Kind::WHOLE, {}},
      {"items=0-1", Kind::WHOLE, {}},
      {"bytes=x-1", Kind::WHOLE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header.value_or("(none)").substr(0, 40));
    // The body has 10 bytes, so the last offset is 9: -3 gives 10 - 3 = 7 to 9, -30 is cut to
    // start at 0, and 5-99 is cut to end at 9. A start of 10 is already past the end.
    const RangeChoice choice = choose_range(c.header, 10);
    EXPECT_EQ(c.kind, choice.kind);
    if (c.kind == Kind::PART) {
      EXPECT_EQ(c.range, choice.range);
    }
  }
}

}  // namespace
}  // namespace tarven::api
