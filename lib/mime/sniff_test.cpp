/*
 * Checks what Sniff answers for small byte strings built in memory, with no file involved. Helpers
 * assemble the strings, each test lists them in a table of cases, and RunCases compares each
 * answer with the exact media type wanted. Many negative cases are one byte away from a match, so
 * they fix where a signature ends. A near miss falls back to plain text or octet-stream depending
 * on whether it holds a binary byte, so the fallback wanted in a case depends on its filler too.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "lib/mime/mime.h"

namespace porch::mime {
namespace {

// Takes ints so that values such as 0xFF fit a braced list, where a char would be a narrowing
// error. Zero bytes are kept, which a conversion from a string literal would lose by stopping at
// the first one.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

std::string Repeat(int byte, size_t count) { return std::string(count, static_cast<char>(byte)); }

// An MPEG audio stream: `frames` copies of a frame that starts with `header`
// and is filled up to `frameSize` bytes with data holding binary bytes.
std::string Mp3Frames(const std::string& header, size_t frameSize, int frames) {
  std::string frame = header;
  // The filler runs over 0 to 12, so it cannot imitate the 0xFF that starts a header. For a 4-byte
  // header the first filler byte is 4 * 7 % 13 = 2, a binary byte, so a stream that is not
  // recognised comes out as octet-stream and not as text.
  for (size_t i = header.size(); i < frameSize; ++i) frame.push_back(static_cast<char>(i * 7 % 13));
  std::string out;
  for (int i = 0; i < frames; ++i) out += frame;
  return out;
}

// An ISO base media file starting with an ftyp box of `size` bytes.
std::string Ftyp(uint32_t size, const std::string& major, const std::string& compatible) {
  // The size is written big-endian and only declared: nothing makes it agree with the real length,
  // which is 16 bytes plus the compatible brands. The cases use that to describe boxes that are
  // too long, or of size 0.
  std::string s =
      Bytes({int(size >> 24), int((size >> 16) & 0xFF), int((size >> 8) & 0xFF), int(size & 0xFF)});
  // The four zero bytes are the minor version, which stands between the major brand and the
  // compatible ones and is not itself a brand.
  s += "ftyp" + major + Bytes({0, 0, 0, 0}) + compatible;
  return s;
}

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kXml = "text/xml; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kBinary = "application/octet-stream";

// The data is a std::string so that it can hold zero bytes. A case given as a bare literal ends at
// its first zero, so such data has to come from Bytes, Repeat or a string with an explicit length.
struct Case {
  const char* name;
  std::string data;
  std::string_view want;
};

void RunCases(std::initializer_list<Case> cases) {
  // EXPECT_EQ does not stop the loop, so one run reports each failing case by its name.
  for (const Case& c : cases) EXPECT_EQ(Sniff(c.data), c.want) << c.name;
}

TEST(Sniff, Scriptable) {
  // A tag counts only with a space or ">" right after it: "<HTML" at the end of the data, or
  // followed by a line feed or tab, stays text. Comments need the same terminator, while "<?xml"
  // needs none but must be in lower case. White space is skipped before tags and "<?xml" but not
  // before "%PDF-". The vertical tab is not among the skipped bytes and is itself binary, hence
  // octet-stream and not text.
  RunCases({
      {"doctype", "<!DOCTYPE HTML>", kHtml},
      {"doctype lower after ws", "\n\t <!doctype html>", kHtml},
      {"doctype tab inside", "<!DOCTYPE\thtml>", kText},
      {"html space", "<html lang=en>", kHtml},
      {"HTML upper", "<HTML>", kHtml},
      {"html at end", "<HTML", kText},
      {"html then LF", "<html\n<body>", kText},
      {"html then tab", "<html\t>", kText},
      {"head", "<head>", kHtml},
      {"script", "<script src=x>", kHtml},
      {"iframe", "<IFRAME>", kHtml},
      {"h1", "<h1>Title</h1>", kHtml},
      {"h2 is not", "<h2 >x", kText},
      {"div", "<div>", kHtml},
      {"font", "<font >", kHtml},
      {"table", "<table>", kHtml},
      {"a", "<a href=x>", kHtml},
      {"style", "<style>", kHtml},
      {"title", "<title>", kHtml},
      {"b", "<b>bold", kHtml},
      {"body", "<body>", kHtml},
      {"br", "<br>", kHtml},
      {"p", "<p>", kHtml},
      {"p at end after ws", " <p", kText},
      {"comment", "<!-- x -->", kHtml},
      {"comment needs terminator", "<!--x-->", kText},
      {"form feed and CR skipped", "\x0c\r<p>", kHtml},
      {"vertical tab not skipped", "\x0b<p>", kBinary},
      {"unknown tag", "<span>", kText},
      {"xml", "<?xml version=\"1.0\"?>", kXml},
      {"xml after ws", "  <?xml", kXml},
      {"xml upper", "<?XML version=\"1.0\"?>", kText},
      {"pdf", "%PDF-1.7", "application/pdf"},
      {"pdf with binary", "%PDF-1.7\n" + Bytes({0xE2, 0xE3, 0x00, 0x01}), "application/pdf"},
      {"pdf after space", " %PDF-1.7", kText},
  });
}

TEST(Sniff, PostScriptAndByteOrderMarks) {
  // A UTF-16 mark needs at least four bytes of data; with two or three the result is plain text,
  // as none of those bytes is binary. The UTF-8 mark followed by 0x00 is still text, so marks are
  // decided before the search for binary bytes. The UTF-32LE mark begins with the UTF-16LE one and
  // is reported as that.
  RunCases({
      {"postscript", "%!PS-Adobe-3.0\n", "application/postscript"},
      {"utf-16be", Bytes({0xFE, 0xFF, 0x00, 0x41}), "text/plain; charset=utf-16be"},
      {"utf-16le", Bytes({0xFF, 0xFE, 0x41, 0x00}), "text/plain; charset=utf-16le"},
      {"utf-32le mark", Bytes({0xFF, 0xFE, 0x00, 0x00}), "text/plain; charset=utf-16le"},
      {"utf-8", Bytes({0xEF, 0xBB, 0xBF, 'h', 'i'}), kText},
      {"utf-8 mark then binary", Bytes({0xEF, 0xBB, 0xBF, 0x00, 0x01}), kText},
      {"utf-16be mark only", Bytes({0xFE, 0xFF}), kText},
      {"utf-16be 3 bytes", Bytes({0xFE, 0xFF, 0x41}), kText},
      {"utf-8 mark only", Bytes({0xEF, 0xBB, 0xBF}), kText},
  });
}

TEST(Sniff, Images) {
  // Two letters are enough for a bitmap, so the sentence beginning with "BMW" is an image too. The
  // GIF cases end in a zero byte so that the unknown version 88a falls to octet-stream; the
  // truncated PNG gets there through its 0x1A.
  RunCases({
      {"icon", Bytes({0, 0, 1, 0, 1, 0}), "image/x-icon"},
      {"cursor", Bytes({0, 0, 2, 0, 1, 0}), "image/x-icon"},
      {"bmp", "BM" + Bytes({0x36, 0x10, 0, 0}), "image/bmp"},
      {"bmp text", "BMW is a car", "image/bmp"},
      {"gif87a", "GIF87a" + Bytes({1, 0}), "image/gif"},
      {"gif89a", "GIF89a" + Bytes({1, 0}), "image/gif"},
      {"gif88a", "GIF88a" + Bytes({1, 0}), kBinary},
      {"webp", "RIFF" + Bytes({0x24, 0, 0, 0}) + "WEBPVP8 ", "image/webp"},
      {"png", Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D}), "image/png"},
      {"png truncated", Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}), kBinary},
      {"jpeg", Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}), "image/jpeg"},
  });
}

TEST(Sniff, AudioVideoPatterns) {
  // The four bytes after "RIFF" and "FORM" are a length that differs from the data's real length
  // without harm. The name at byte 8 decides among AVI, WAVE and WebP, and an unknown name gives
  // octet-stream. "OggS" must be followed by a zero byte.
  RunCases({
      {"aiff", "FORM" + Bytes({0, 0, 0x10, 0}) + "AIFFCOMM", "audio/aiff"},
      {"id3", "ID3" + Bytes({4, 0, 0, 0, 0, 0x21}), "audio/mpeg"},
      {"ogg", "OggS" + Bytes({0, 2}), "application/ogg"},
      {"ogg without nul", "OggS" + Bytes({1, 2}), kBinary},
      {"midi", "MThd" + Bytes({0, 0, 0, 6, 0, 1}), "audio/midi"},
      {"avi", "RIFF" + Bytes({0, 1, 0, 0}) + "AVI LIST", "video/avi"},
      {"wave", "RIFF" + Bytes({0, 1, 0, 0}) + "WAVEfmt ", "audio/wave"},
      {"riff other", "RIFF" + Bytes({0, 1, 0, 0}) + "XXXX", kBinary},
  });
}

TEST(Sniff, Mp4) {
  // Each rejected case breaks one condition. Size 0x19 is 25 and the data is 24 + 1 = 25 bytes, so
  // only the multiple of four fails. Size 0x204 is 516 and the data is 20 + 600 = 620 bytes, so
  // the box fits the data but not the 512 bytes examined. With size 0 the major brand still
  // counts, but the compatible brands do not.
  RunCases({
      {"major mp42", Ftyp(0x18, "mp42", "isommp42"), "video/mp4"},
      {"compatible mp41",
       Ftyp(0x20, "isom",
            "isom"
            "iso2"
            "avc1"
            "mp41"),
       "video/mp4"},
      {"no mp4 brand",
       Ftyp(0x20, "isom",
            "isom"
            "iso2"
            "avc1"
            "qt  "),
       kBinary},
      {"size not multiple of 4", Ftyp(0x19, "mp42", "isommp42") + "x", kBinary},
      {"box longer than data", Ftyp(0x40, "mp42", "isom"), kBinary},
      {"size 0, major mp4", Ftyp(0, "mp41", ""), "video/mp4"},
      {"size 0, compatible only", Ftyp(0, "isom", "mp41"), kBinary},
      {"too short", Bytes({0, 0, 0, 8}) + "ftypmp4", kBinary},
      {"box beyond 512 bytes", Ftyp(0x204, "isom", "mp41") + Repeat(0, 600), kBinary},
  });
}

TEST(Sniff, Webm) {
  // The first byte, 0x1A, is binary, so whatever is not recognised as WebM here ends as
  // octet-stream.
  const std::string ebml = Bytes({0x1A, 0x45, 0xDF, 0xA3});
  // The type name follows the bytes 0x42 0x82 and a size: 0x84 is the number 4 in one byte, 0x40
  // 0x04 the same in two. Zero bytes may stand before the name, and at least one byte must come
  // after it. In "doctype after 38" the marker sits at 4 + 40 = 44, too far in to be found.
  RunCases({
      {"webm",
       ebml + Bytes({0x9F, 0x42, 0x86, 0x81, 0x01, 0x42, 0x82, 0x84}) + "webm" +
           Bytes({0x42, 0x87, 0x81, 0x04}),
       "video/webm"},
      {"two-byte size", ebml + Bytes({0x42, 0x82, 0x40, 0x04}) + "webm" + Bytes({0, 0}),
       "video/webm"},
      {"zero padding", ebml + Bytes({0x42, 0x82, 0x81, 0, 0}) + "webm" + Bytes({0, 0}),
       "video/webm"},
      {"matroska", ebml + Bytes({0x42, 0x82, 0x88}) + "matroska" + Bytes({0, 0}), kBinary},
      {"webm at the very end", ebml + Bytes({0x42, 0x82, 0x84}) + "webm", kBinary},
      {"doctype after 38",
       ebml + Repeat(0xEC, 40) + Bytes({0x42, 0x82, 0x84}) + "webm" + Bytes({0, 0}), kBinary},
      {"ebml only", ebml, kBinary},
  });
}

TEST(Sniff, Mp3WithoutId3) {
  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, no padding: 417-byte frames.
  const std::string mpeg1 = Bytes({0xFF, 0xFB, 0x90, 0x64});
  // MPEG-2 Layer III, 48 kbit/s, 24 kHz: 72 * 48000 / 24000 = 144 bytes.
  const std::string mpeg2 = Bytes({0xFF, 0xF3, 0x64, 0xC4});
  // MPEG-2.5 Layer III, 8 kbit/s, 8 kHz: 72 * 8000 / 8000 = 72 bytes.
  const std::string mpeg25 = Bytes({0xFF, 0xE3, 0x18, 0xC4});
  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz with padding: 418 bytes.
  const std::string padded = Bytes({0xFF, 0xFB, 0x92, 0x64});
  // MPEG-1 Layer III, 320 kbit/s, 32 kHz: 144 * 320000 / 32000 = 1440 bytes.
  const std::string bigFrames = Bytes({0xFF, 0xFB, 0xE8, 0x64});
  // One header is not enough: a second must stand exactly one computed frame length later, with a
  // byte after it. For 417-byte frames that takes 417 + 4 + 1 = 422 bytes, and 421 fail. Frames of
  // 1440 bytes put the second header past the 512 bytes examined. The rejected headers change the
  // layer bits or the third byte, which holds the bit rate and sample rate.
  RunCases({
      {"mpeg1 stream", Mp3Frames(mpeg1, 417, 5), "audio/mpeg"},
      {"mpeg1 422 bytes", Mp3Frames(mpeg1, 417, 1) + mpeg1 + "x", "audio/mpeg"},
      {"mpeg1 421 bytes", Mp3Frames(mpeg1, 417, 1) + mpeg1, kBinary},
      {"mpeg1 second header off by one", Mp3Frames(mpeg1, 418, 3), kBinary},
      {"mpeg1 padded", Mp3Frames(padded, 418, 3), "audio/mpeg"},
      {"mpeg2 stream", Mp3Frames(mpeg2, 144, 8), "audio/mpeg"},
      {"mpeg2.5 stream", Mp3Frames(mpeg25, 72, 8), "audio/mpeg"},
      {"frames too long for 512 bytes", Mp3Frames(bigFrames, 1440, 2), kBinary},
      {"layer II", Mp3Frames(Bytes({0xFF, 0xFD, 0x90, 0x64}), 417, 3), kBinary},
      {"bad bit rate", Mp3Frames(Bytes({0xFF, 0xFB, 0xF0, 0x64}), 417, 3), kBinary},
      {"reserved rate", Mp3Frames(Bytes({0xFF, 0xFB, 0x9C, 0x64}), 417, 3), kBinary},
      {"free format", Mp3Frames(Bytes({0xFF, 0xFB, 0x00, 0x64}), 417, 3), kBinary},
      {"header alone has no binary byte", mpeg1, kText},
  });
}

TEST(Sniff, FontsArchivesWasm) {
  // "LP" at offset 34 alone makes an embedded font, even in readable text, and it wins over the
  // WebAssembly signature: 4 + 30 bytes put it at 34. Changing the order of those checks would
  // change that result.
  RunCases({
      {"eot", Repeat(0x01, 34) + "LP" + Repeat(0x02, 10), "application/vnd.ms-fontobject"},
      {"text with LP at 34", Repeat('A', 34) + "LP and some text", "application/vnd.ms-fontobject"},
      {"LP at 34 needs 36 bytes", Repeat('A', 34) + "L", kText},
      {"ttf", Bytes({0, 1, 0, 0, 0, 0x10}), "font/ttf"},
      {"otf", "OTTO" + Bytes({0, 0x10}), "font/otf"},
      {"collection", "ttcf" + Bytes({0, 1, 0, 0}), "font/collection"},
      {"woff", "wOFF" + Bytes({0, 1, 0, 0}), "font/woff"},
      {"woff2", "wOF2" + Bytes({0, 1, 0, 0}), "font/woff2"},
      {"gzip", Bytes({0x1F, 0x8B, 0x08, 0x00, 0, 0}), "application/x-gzip"},
      {"zip", "PK" + Bytes({3, 4, 0x14, 0}), "application/zip"},
      {"rar4", "Rar!" + Bytes({0x1A, 0x07, 0x00, 0xCF}), "application/x-rar-compressed"},
      {"rar with space", "Rar " + Bytes({0x1A, 0x07, 0x00, 0xCF}), kBinary},
      {"rar5", "Rar!" + Bytes({0x1A, 0x07, 0x01, 0x00}), kBinary},
      {"wasm", Bytes({0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00}), "application/wasm"},
      {"wasm with LP at 34 is a font", Bytes({0x00, 0x61, 0x73, 0x6D}) + Repeat(0, 30) + "LP",
       "application/vnd.ms-fontobject"},
  });
}

TEST(Sniff, TextOrBinary) {
  std::string allText;
  // The counter is an int because an unsigned char would wrap from 0xFF to 0 and the loop would
  // not end.
  for (int c = 0x20; c <= 0xFF; ++c) allText.push_back(static_cast<char>(c));
  // Together with the loop this is 224 + 5 = 229 bytes, below the 512 examined, so each of them is
  // really looked at.
  allText += "\t\n\x0c\r\x1b";
  // The last cases fix the window at 512 bytes: 509 spaces and "<p>" end exactly there, while
  // after 510 spaces the ">" is byte 513 and goes unseen, which leaves text.
  RunCases({
      {"empty", "", kText},
      {"plain", "hello, world\n", kText},
      {"escape sequence", Bytes({0x1B, 0x5B, 0x33, 0x31, 0x6D}), kText},
      {"every text byte", allText, kText},
      {"utf-8", "gr\xc3\xbc\xc3\x9f dich", kText},
      {"three binary bytes", Bytes({1, 2, 3}), kBinary},
      {"nul", std::string("a\0b", 3), kBinary},
      {"vertical tab", "a\x0b", kBinary},
      {"0x1c", "a\x1c", kBinary},
      {"0x1f", "a\x1f", kBinary},
      {"0x0e", "a\x0e", kBinary},
      {"binary at 511", Repeat('a', 511) + Bytes({0}), kBinary},
      {"binary at 512 not seen", Repeat('a', 512) + Bytes({0}), kText},
      {"html after 512", Repeat(' ', 512) + "<p>", kText},
      {"html ending at 512", Repeat(' ', 509) + "<p>", kHtml},
      {"terminator at 512 not seen", Repeat(' ', 510) + "<p>", kText},
  });
}

}  // namespace
}  // namespace porch::mime
