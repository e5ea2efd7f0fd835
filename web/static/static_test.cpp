// The static directory handler driven through App::ServeHttp: request paths
// to files or statuses, content types, symbolic links, files that change.
#include "web/static/static.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <climits>
#include <cstring>
#include <string>

#include "web/static/test_site.h"

namespace porch::web {
namespace {

using testing::Exchange;
using testing::Site;
using testing::TestSite;

constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";

// Each test gets its own tree and App. images and css are registered as routes; views lies beside
// them without a route, so its text in an answer means that the request left its root.
class StaticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Mkdir("images");
    dir_.Mkdir("images/sub");
    dir_.Mkdir("images/a");
    dir_.Mkdir("images/withdirindex");
    // A directory that carries the index file's name: /images/withdirindex/ must answer 404 and
    // not serve it.
    dir_.Mkdir("images/withdirindex/index.html");
    dir_.Mkdir("css");
    dir_.Mkdir("views");
    dir_.Write("images/index.html", "<h1>images</h1>\n");
    dir_.Write("images/logo.png", std::string(kPng) + "logo");
    dir_.Write("images/LOGO.PNG", std::string(kPng) + "LOGO");
    dir_.Write("images/sub/logo.png", "sub logo");
    dir_.Write("images/a/b.png", "b in a");
    dir_.Write("images/a b.png", "a space b");
    dir_.Write("images/\xff.png", "invalid utf-8 name");
    dir_.Write("images/plain", "just some text\n");
    // The length is explicit because the sixth byte is NUL, where a plain C string would end.
    dir_.Write("images/binary", std::string("\x01\x02\x03\xfe\xff\x00\x10", 7));
    dir_.Write("images/page.unknownext", "<!DOCTYPE html><p>hi");
    dir_.Write("images/empty.txt", "");
    dir_.Symlink("logo.png", "images/link.png");
    dir_.Symlink("sub", "images/linkdir");
    dir_.Write("views/index.html", "secret template");
    dir_.Write("css/site.css", "body { color: black }\n");
    dir_.SetMtime("images/logo.png", 784111777, 500000000);
    RegisterStatic(site_.app, "/images", dir_.Path("images"));
    RegisterStatic(site_.app, "/css", dir_.Path("css"));
  }

  // Reads the file from disk, following links, so the expected body is what is stored there. A
  // file that can't be opened gives a marker text, which makes the comparison fail with a readable
  // message.
  std::string File(std::string_view rel) {
    std::string out;
    FILE* f = fopen(dir_.Path(rel).c_str(), "rb");
    if (f == nullptr) return "<missing>";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
  }

  TestSite dir_;
  Site site_;
};

// The part after the registered prefix is taken as the name, with or without a slash between:
// /imageslogo.png finds logo.png. It is unescaped twice: a%2520b.png becomes a%20b.png and then "a
// b.png". The prefix itself is matched as sent, so /%69mages finds no route. Paths that climb out
// of the directory give 404 in plain and in escaped form, while a/../logo.png stays inside and is
// served.
TEST_F(StaticTest, RequestPaths) {
  struct Case {
    const char* target;
    int status;
    const char* file;      // for 200: the file whose bytes are the body
    const char* location;  // for 301
  };
  const Case cases[] = {
      {"/images", 301, nullptr, "/images/"},
      {"/images?x=1", 301, nullptr, "/images/"},
      {"/images/", 200, "images/index.html", nullptr},
      {"/images/sub", 301, nullptr, "/images/sub/"},
      {"/images/sub?a=b", 301, nullptr, "/images/sub/"},
      {"/images/sub/", 404, nullptr, nullptr},
      {"/imagessub", 301, nullptr, "/imagessub/"},
      {"/imageslogo.png", 200, "images/logo.png", nullptr},
      {"/images/logo.png", 200, "images/logo.png", nullptr},
      {"/images/logo.png/", 200, "images/logo.png", nullptr},
      {"/images/./logo.png", 200, "images/logo.png", nullptr},
      {"/images/a/../logo.png", 200, "images/logo.png", nullptr},
      {"/images/a//b.png", 200, "images/a/b.png", nullptr},
      {"/images//logo.png", 404, nullptr, nullptr},
      {"/images/%2F%2Flogo.png", 404, nullptr, nullptr},
      {"/images/../views/index.html", 404, nullptr, nullptr},
      {"/images/%2e%2e/views/index.html", 404, nullptr, nullptr},
      {"/images/%2E%2E/views/index.html", 404, nullptr, nullptr},
      {"/images/..%2f..%2fviews/index.html", 404, nullptr, nullptr},
      {"/images/sub/../../views/index.html", 404, nullptr, nullptr},
      {"/images/sub%2Flogo.png", 200, "images/sub/logo.png", nullptr},
      {"/images/a%20b.png", 200, "images/a b.png", nullptr},
      {"/images/a%2520b.png", 200, "images/a b.png", nullptr},
      {"/images/%ff.png", 404, nullptr, nullptr},
      {"/images/%00", 404, nullptr, nullptr},
      {"/images/logo.png%00", 404, nullptr, nullptr},
      {"/images/missing.png", 404, nullptr, nullptr},
      {"/images/Logo.png", 404, nullptr, nullptr},
      {"/images/link.png", 200, "images/logo.png", nullptr},
      {"/images/linkdir", 301, nullptr, "/images/linkdir/"},
      {"/images/linkdir/logo.png", 200, "images/sub/logo.png", nullptr},
      {"/images/sub/.", 301, nullptr, "/images/sub/./"},
      {"/images/sub/./", 404, nullptr, nullptr},
      {"/images/withdirindex/", 404, nullptr, nullptr},
      {"/images/x%0D%0A/..", 301, nullptr, "/images/x%0D%0A/../"},
      {"/css", 301, nullptr, "/css/"},
      {"/css/", 404, nullptr, nullptr},
      {"/css/site.css", 200, "css/site.css", nullptr},
      {"/css/../images/logo.png", 404, nullptr, nullptr},
      {"/%69mages/logo.png", 404, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    Exchange ex = site_.Get(c.target);
    EXPECT_EQ(ex.status(), c.status) << c.target;
    if (c.status == 200) {
      EXPECT_EQ(ex.body(), File(c.file)) << c.target;
      EXPECT_EQ(ex.names(), "Accept-Ranges,Content-Length,Content-Type,Date,Last-Modified")
          << c.target;
      EXPECT_EQ(ex.header("Content-Length"), std::to_string(File(c.file).size())) << c.target;
      EXPECT_TRUE(ex.handlerError.ok()) << c.target;
    } else if (c.status == 301) {
      EXPECT_EQ(ex.names(), "Content-Length,Date,Location") << c.target;
      // Locations keep the path as it was sent, escapes and dot segments included, and lose the
      // query: /images?x=1 leads to /images/.
      EXPECT_EQ(ex.header("Location"), c.location) << c.target;
      EXPECT_EQ(ex.body(), "") << c.target;
      EXPECT_TRUE(ex.handlerError.ok()) << c.target;
    } else if (c.status == 404) {
      EXPECT_EQ(ex.body(), "{\"message\":\"Not Found\"}\n") << c.target;
      EXPECT_EQ(ex.handlerError.Text(), "code=404, message=Not Found") << c.target;
    }
  }
}

// %25 decodes to a percent sign first, so /images/%25zz reaches the second unescape as %zz and
// fails there. The client sees only the generic 500 body; the detail stays in the error the
// handler returned.
TEST_F(StaticTest, BadEscapeIsAnInternalError) {
  struct Case {
    const char* target;
    const char* text;
  };
  const Case cases[] = {
      {"/images/%25zz", R"(failed to unescape path variable: invalid URL escape "%zz")"},
      {"/images/%25", R"(failed to unescape path variable: invalid URL escape "%")"},
      {"/images/a%254", R"(failed to unescape path variable: invalid URL escape "%4")"},
      {"/images/%25%22x", R"(failed to unescape path variable: invalid URL escape "%\"x")"},
  };
  for (const Case& c : cases) {
    Exchange ex = site_.Get(c.target);
    EXPECT_EQ(ex.status(), 500) << c.target;
    EXPECT_EQ(ex.handlerError.Text(), c.text) << c.target;
    EXPECT_EQ(ex.body(), "{\"message\":\"Internal Server Error\"}\n") << c.target;
  }
}

// plain, binary and page.unknownext have no extension that names a type, so the expected type has
// to come from their bytes. empty.txt has no bytes to look at and gets its type from the
// extension, which is matched without regard to case, as LOGO.PNG shows.
TEST_F(StaticTest, ContentTypes) {
  struct Case {
    const char* target;
    const char* type;
  };
  const Case cases[] = {
      {"/images/logo.png", "image/png"},
      {"/images/LOGO.PNG", "image/png"},
      {"/images/", "text/html; charset=utf-8"},
      {"/images/plain", "text/plain; charset=utf-8"},
      {"/images/binary", "application/octet-stream"},
      {"/images/page.unknownext", "text/html; charset=utf-8"},
      {"/images/empty.txt", "text/plain; charset=utf-8"},
      {"/css/site.css", "text/css; charset=utf-8"},
  };
  for (const Case& c : cases) {
    Exchange ex = site_.Get(c.target);
    EXPECT_EQ(ex.status(), 200) << c.target;
    EXPECT_EQ(ex.header("Content-Type"), c.type) << c.target;
  }
}

TEST_F(StaticTest, LastModifiedDropsTheFraction) {
  Exchange ex = site_.Get("/images/logo.png");
  // SetUp set the time to 784111777.5 seconds; the half is cut off, not rounded up to :38.
  EXPECT_EQ(ex.header("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
}

// A modification time of exactly zero counts as unknown, so date conditions are ignored too. Taken
// as a real time, 1970 would be before the 2094 of If-Modified-Since and give 304, and after the
// 1960 of If-Unmodified-Since and give 412.
TEST_F(StaticTest, EpochTimeMeansNoLastModified) {
  dir_.Write("images/epoch.txt", "old");
  dir_.SetMtime("images/epoch.txt", 0, 0);
  Exchange plain = site_.Get("/images/epoch.txt");
  EXPECT_EQ(plain.status(), 200);
  EXPECT_EQ(plain.header("Last-Modified"), "<none>");
  EXPECT_EQ(plain.names(), "Accept-Ranges,Content-Length,Content-Type,Date");
  Exchange ims =
      site_.Get("/images/epoch.txt", {{"If-Modified-Since", "Sun, 06 Nov 2094 08:49:37 GMT"}});
  EXPECT_EQ(ims.status(), 200);
  EXPECT_EQ(ims.body(), "old");
  Exchange ius =
      site_.Get("/images/epoch.txt", {{"If-Unmodified-Since", "Sun, 06 Nov 1960 08:49:37 GMT"}});
  EXPECT_EQ(ius.status(), 200);
  // One nanosecond after the epoch is a real time.
  dir_.SetMtime("images/epoch.txt", 0, 1);
  // The header shows the epoch because the fraction is dropped; the check for a missing time must
  // therefore look at the nanoseconds before that.
  EXPECT_EQ(site_.Get("/images/epoch.txt").header("Last-Modified"),
            "Thu, 01 Jan 1970 00:00:00 GMT");
}

// The file is looked up anew for each request: the rewrite, the removal and the new file all show
// in the next answer, and the length is that of the second text, 22 bytes.
TEST_F(StaticTest, ChangesAreSeenByTheNextRequest) {
  dir_.Write("images/changing.txt", "first version");
  Exchange one = site_.Get("/images/changing.txt");
  EXPECT_EQ(one.body(), "first version");
  dir_.Write("images/changing.txt", "second, longer version");
  Exchange two = site_.Get("/images/changing.txt");
  EXPECT_EQ(two.body(), "second, longer version");
  EXPECT_EQ(two.header("Content-Length"), "22");
  ASSERT_EQ(unlink(dir_.Path("images/changing.txt").c_str()), 0);
  EXPECT_EQ(site_.Get("/images/changing.txt").status(), 404);
  dir_.Write("images/new.txt", "new");
  EXPECT_EQ(site_.Get("/images/new.txt").body(), "new");
  // A directory that appears later is served too.
  ASSERT_EQ(rename(dir_.Path("images").c_str(), dir_.Path("gone").c_str()), 0);
  EXPECT_EQ(site_.Get("/images/logo.png").status(), 404);
  ASSERT_EQ(rename(dir_.Path("gone").c_str(), dir_.Path("images").c_str()), 0);
  EXPECT_EQ(site_.Get("/images/logo.png").status(), 200);
}

TEST_F(StaticTest, BodiesAreFileRangesAndNothingStaysOpen) {
  // The size is 17 bytes over 3 MiB, so the last piece is not a whole block. The first byte of
  // each 4096-byte block runs through a to z, so that swapping neighbouring blocks changes the
  // body.
  std::string big(3 * 1024 * 1024 + 17, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  dir_.Write("images/big.bin", big);
  // Counted before the exchange exists: its socket pair adds 2 and the adopted file 1, which makes
  // the 3 below.
  int before = testing::OpenFdCount();
  {
    Exchange ex = site_.Start("/images/big.bin");
    // The body goes from the file after the handler returned: its exchange
    // waits, and only the adopted file is open besides the socket pair.
    EXPECT_FALSE(ex.ended());
    EXPECT_EQ(testing::OpenFdCount(), before + 3);
    ex.Send();
    EXPECT_EQ(ex.status(), 200);
    EXPECT_EQ(ex.body(), big);
    EXPECT_TRUE(ex.ended());
    EXPECT_EQ(testing::OpenFdCount(), before + 2);  // sent: the file is closed
  }
  // By now the first exchange is destroyed and its socket pair closed. These targets end in
  // redirects, an index file, 404s and a failed unescape; a descriptor left open by one of them
  // would raise the final count.
  for (const char* target : {"/images", "/images/", "/images/sub/", "/images/missing",
                             "/images/%25zz", "/images/withdirindex/"}) {
    Exchange ex = site_.Get(target);
    EXPECT_NE(ex.status(), 0) << target;
  }
  EXPECT_EQ(testing::OpenFdCount(), before);
}

TEST_F(StaticTest, SymlinksInsideAreFollowed) {
  dir_.Symlink("../views/index.html", "images/outside.html");
  dir_.Symlink("missing", "images/dangling");
  // The checks are lexical: a link is followed wherever it points.
  Exchange ex = site_.Get("/images/outside.html");
  EXPECT_EQ(ex.status(), 200);
  EXPECT_EQ(ex.body(), "secret template");
  EXPECT_EQ(site_.Get("/images/dangling").status(), 404);
}

TEST_F(StaticTest, UnreadableFilesAreNotFound) {
  // Permission bits don't stop root, so the open would succeed and the test would fail.
  if (geteuid() == 0) GTEST_SKIP() << "root reads everything";
  dir_.Write("images/locked.txt", "locked");
  ASSERT_EQ(chmod(dir_.Path("images/locked.txt").c_str(), 0), 0);
  EXPECT_EQ(site_.Get("/images/locked.txt").status(), 404);
}

TEST_F(StaticTest, SpecialFilesNeverBlock) {
  // A FIFO opens at once (no writer needed) and cannot be sized.
  ASSERT_EQ(mkfifo(dir_.Path("images/fifo").c_str(), 0644), 0);
  Exchange fifo = site_.Get("/images/fifo");
  // Here the answer is a 500 in plain text and the handler returns no error, unlike the failed
  // unescape, which has a JSON body and a returned error.
  EXPECT_EQ(fifo.status(), 500);
  EXPECT_EQ(fifo.body(), "seeker can't seek\n");
  EXPECT_TRUE(fifo.handlerError.ok());
  // A socket cannot be opened at all.
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = dir_.Path("images/sock");
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(site_.Get("/images/sock").status(), 404);
  close(s);
}

// The name alone is longer than PATH_MAX, so the open fails, and that failure is a 404 like a
// missing file, not a 500.
TEST_F(StaticTest, LongNamesAreNotFound) {
  std::string target = "/images/" + std::string(PATH_MAX + 10, 'a');
  EXPECT_EQ(site_.Get(target).status(), 404);
}

TEST(RegisterStatic, RelativeToTheWorkingDirectoryAtAppCreation) {
  TestSite dir;
  dir.Mkdir("images");
  dir.Write("images/a.txt", "A");
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.root().c_str()), 0);
  {
    // The App is made inside the temporary directory and the routes are registered after leaving
    // it, so the relative paths resolve only if the App kept the directory it was created in.
    Site site;
    ASSERT_EQ(chdir(cwd), 0);
    RegisterStatic(site.app, "/images", "images");
    RegisterStatic(site.app, "/up", "./images/../images/");
    // The root was read when the app was made, so the directory does not
    // follow later changes of the working directory.
    EXPECT_EQ(site.Get("/images/a.txt").body(), "A");
    EXPECT_EQ(site.Get("/up/a.txt").body(), "A");
    EXPECT_EQ(site.Get("/images").header("Location"), "/images/");
  }
  ASSERT_EQ(chdir(cwd), 0);
}

// Registering needs no existing directory. Until it is there even /images gets 404, since the
// redirect to the slash form is for directories that exist.
TEST(RegisterStatic, MissingDirectoryIsNotFoundUntilItAppears) {
  TestSite dir;
  Site site;
  RegisterStatic(site.app, "/images", dir.Path("images"));
  EXPECT_EQ(site.Get("/images/a.txt").status(), 404);
  EXPECT_EQ(site.Get("/images").status(), 404);
  dir.Mkdir("images");
  dir.Write("images/a.txt", "A");
  EXPECT_EQ(site.Get("/images/a.txt").body(), "A");
}

// HEAD isn't answered from the GET route: it gets 405, and Allow names the methods the path takes.
TEST(RegisterStatic, OnlyGetReachesTheHandler) {
  TestSite dir;
  dir.Mkdir("images");
  dir.Write("images/a.txt", "A");
  Site site;
  RegisterStatic(site.app, "/images", dir.Path("images"));
  Exchange head = site.Get("/images/a.txt", {}, "HEAD");
  EXPECT_EQ(head.status(), 405);
  EXPECT_EQ(head.header("Allow"), "OPTIONS, GET");
}

}  // namespace
}  // namespace porch::web
