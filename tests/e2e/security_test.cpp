// End-to-end tests of the server as a hostile visitor on the network meets it: every request
// below is an attack on the real binary, beside a harmless neighbour that must keep its answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/test_client.h"
#include "server_process.h"

namespace orvelle::e2e {
namespace {

using http::testing::Exchange;
using http::testing::SplitResponse;

// A text no page writes on its own: where it shows up as it was sent, input was reflected.
constexpr const char* kMarker = "<i>zq7</i>";
constexpr const char* kMarkerEncoded = "%3Ci%3Ezq7%3C%2Fi%3E";

http::testing::Response Request(int port, const std::string& line, const std::string& extra = "",
                                const std::string& body = "") {
  return SplitResponse(
      Exchange(port, line + "\r\nHost: localhost\r\n" + extra + "\r\n" + body).bytes);
}

class SecurityTest : public ::testing::Test {
 protected:
  void Start(const std::string& config = "Log to file=yes\r\n",
             std::vector<std::string> extra = {}) {
    home.Config(config);
    home.Page("a.txt", "static & plain");
    home.Page("planted.txt", "<% echo (\"ran as a script\") %>");
    home.Page("show.ovs", "<% echo (\"q=\" & q & \" n=\" & n) %>");
    home.Page("p.ovs.txt", "<% echo (\"p ran\") %>");
    std::filesystem::create_directories(home.Web() / "sub.ovs");
    home.Page("sub.ovs/a.html", "<% echo (\"sub ran\") %>");
    server.emplace(home, 0, std::move(extra));
    ASSERT_GT(server->Port(), 0) << server->Stdout();
  }
  int Port() const { return server->Port(); }

  TempHome home;
  std::optional<ServerProcess> server;
};

// Whether a request runs a script is decided on the path that is served.
TEST_F(SecurityTest, ScriptRuleAppliesToTheResolvedPath) {
  Start();
  struct Case {
    const char* path;
    const char* body;
  };
  const Case cases[] = {
      {"/x.ovs/../planted.txt", "<% echo (\"ran as a script\") %>"},
      {"/X.OVS/./../a.txt", "static & plain"},
      {"/abort.ovs/../a.txt", "static & plain"},
      {"/p.ovs.txt", "p ran\r\n\r\n"},
      {"/sub.ovs/a.html", "sub ran\r\n\r\n"},
      {"/sub.ovs/../show.ovs?n=1", "q=\" n=1\r\n\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Request(Port(), std::string("GET ") + c.path + " HTTP/1.1").body, c.body) << c.path;
  }
}

// A control byte in the request target, raw or encoded in its path, is refused before anything
// looks at a file: "/planted.txt<NUL>.ovs" must never run planted.txt, nor code someone got into
// the log run from there.
TEST_F(SecurityTest, ControlBytesInThePathNeverNameAFile) {
  Start();
  Request(Port(), "GET /<% echo (\"planted ran\") %> HTTP/1.1");
  for (const std::string& target :
       {std::string("/planted.txt\0.ovs", 17), std::string("/log.txt\0.ovs", 13),
        std::string("/planted.txt%00.ovs"), std::string("/log.txt%00.ovs")}) {
    const auto response = Request(Port(), "GET " + target + " HTTP/1.1");
    EXPECT_EQ(response.status_line, "HTTP/1.1 400 Bad Request") << target;
    EXPECT_EQ(response.body.find("ran"), std::string::npos) << target;
  }
  EXPECT_EQ(Request(Port(), "GET /planted.txt HTTP/1.1").body, "<% echo (\"ran as a script\") %>");
  // A long path is logged cut, with the count of what was left out.
  Request(Port(), "GET /" + std::string(1100, 'p') + " HTTP/1.1");
  ASSERT_TRUE(server->WaitForLog(" /" + std::string(1023, 'p') + "...(77 more bytes) received"))
      << server->Stdout().substr(0, 4000);
}

// Control bytes in a request line never reach the log: the request is refused before it is
// logged, and no line is split or forged.
TEST_F(SecurityTest, LoggedRequestLinesCarryNoControlBytes) {
  Start();
  EXPECT_EQ(Request(Port(), "GET /a\r<%x%>\x1b[2Jb.txt HTTP/1.1").status_line,
            "HTTP/1.1 400 Bad Request");
  Request(Port(), "GET /after.txt HTTP/1.1");
  ASSERT_TRUE(server->WaitForLog("Command GET /after.txt received from")) << server->Stdout();
  const std::string log = ReadText(home.Web() / "log.txt");
  EXPECT_EQ(log.find("b.txt"), std::string::npos) << log;
  for (const std::string& text : {server->Stdout(), log}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(std::regex_search(text, std::regex("\r[^\n]")), false);
  }
}

// q, po, pc, peerIP and peerPort are the server's: a parameter cannot replace them, while a
// page reads its other parameters as before.
TEST_F(SecurityTest, ParametersCannotReplaceTheServersVariables) {
  Start();
  EXPECT_EQ(Request(Port(), "GET /show.ovs?q=%3Cscript%3E&Q=x&n=%22 HTTP/1.1").body,
            "q=\" n=\"\r\n\r\n");
}

// Parameters are decoded within bounds, and only for script pages.
TEST_F(SecurityTest, FormBodiesAreBounded) {
  Start();
  const std::string amps(1024 * 1024, '&');
  const std::string length = "Content-Length: " + std::to_string(amps.size()) + "\r\n";
  EXPECT_EQ(Request(Port(), "POST /a.txt?x&y HTTP/1.1", length, amps).body, "static & plain");
  const auto big = Request(Port(), "POST /show.ovs HTTP/1.1", length, amps);
  EXPECT_EQ(big.status_line, "HTTP/1.1 413 Request Entity To Long");
  // Any body over a mebibyte is refused from its head, for every page, before it is read.
  const auto over = Request(Port(), "POST /a.txt HTTP/1.1", "Content-Length: 1048577\r\n");
  EXPECT_EQ(over.status_line, "HTTP/1.1 413 Request Entity To Long");
  std::string many;
  for (int i = 0; i < 10'000; ++i) many += "n=" + std::to_string(i) + "&";
  many.pop_back();
  const auto fits = Request(Port(), "POST /show.ovs HTTP/1.1",
                            "Content-Length: " + std::to_string(many.size()) + "\r\n", many);
  EXPECT_EQ(fits.body, "q=\" n=9999\r\n\r\n");
  many += "&n=x";
  const auto too_many = Request(Port(), "POST /show.ovs HTTP/1.1",
                                "Content-Length: " + std::to_string(many.size()) + "\r\n", many);
  EXPECT_EQ(too_many.status_line, "HTTP/1.1 413 Request Entity To Long");
}

TEST_F(SecurityTest, ForeignAuthorizationSchemesGet401) {
  Start("Auth require=yes\r\nAuth user=u\r\nAuth password=p\r\n");
  for (const char* value : {"Digest username=\"u\"", "Bearer x", "garbage"}) {
    const auto response =
        Request(Port(), "GET /a.txt HTTP/1.1", std::string("Authorization: ") + value + "\r\n");
    EXPECT_EQ(response.status_line, "HTTP/1.1 401 Unauthorized") << value;
  }
  // "u:p" in Basic still passes.
  EXPECT_EQ(Request(Port(), "GET /a.txt HTTP/1.1", "Authorization: Basic dTpw\r\n").body,
            "static & plain");
}

// A page of another origin (another site, another port, a sibling name) cannot make the
// visitor's browser run a script page, abort one or start a session: a link the visitor
// followed gets a page to continue from; static files and programs without browser headers are
// served as before.
TEST_F(SecurityTest, OtherOriginsNeverRunScriptPages) {
  Start("Use session=yes\r\n");
  home.Page("index.html", "<p>home</p>");
  struct Case {
    const char* line;
    const char* headers;
    const char* status_line;
    const char* body_has;
  };
  const Case cases[] = {
      {"GET /show.ovs?n=1", "Sec-Fetch-Site: cross-site\r\n", "HTTP/1.1 403 Forbidden",
       "Access denied"},
      {"GET /.orvelle/ports", "Sec-Fetch-Site: same-site\r\n", "HTTP/1.1 403 Forbidden",
       "Access denied"},
      {"GET /abort.ovs", "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n",
       "HTTP/1.1 403 Forbidden", "Access denied"},
      {"GET /show.ovs", "Sec-Fetch-Site: same-site\r\nSec-Fetch-Dest: iframe\r\n",
       "HTTP/1.1 403 Forbidden", "Access denied"},
      {"GET /show.ovs?n=<b>", "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: document\r\n",
       "HTTP/1.1 200 OK", "<a href=\"/show.ovs?n=%3Cb%3E\">Continue</a>"},
      {"GET /%22%3E%3Cb%3E.ovs", "Sec-Fetch-Site: same-site\r\nSec-Fetch-Dest: document\r\n",
       "HTTP/1.1 200 OK", "<a href=\"/%22%3E%3Cb%3E.ovs\">"},
      // Nothing above started a session: the one-session page, not the file.
      {"GET /a.txt", "Sec-Fetch-Site: cross-site\r\n", "HTTP/1.1 200 OK", "Only one session"},
  };
  for (const Case& c : cases) {
    const auto response = Request(Port(), std::string(c.line) + " HTTP/1.1", c.headers);
    EXPECT_EQ(response.status_line, c.status_line) << c.line;
    EXPECT_NE(response.body.find(c.body_has), std::string::npos) << c.line << ": " << response.body;
    EXPECT_EQ(response.body.find("q="), std::string::npos) << c.line;
    EXPECT_EQ(response.body.find("<b>"), std::string::npos) << c.line;
    EXPECT_EQ(response.Header("Set-Cookie"), "<none>") << c.line;
  }
  EXPECT_TRUE(server->WaitForLog("Cross-site request refused: GET /show.ovs from 127.0.0.1"));
  EXPECT_EQ(server->Stdout().find("User session started."), std::string::npos);
  // Same-origin and header-less requests behave as before.
  const auto own = Request(Port(), "GET /show.ovs?n=2 HTTP/1.1", "Sec-Fetch-Site: same-origin\r\n");
  EXPECT_EQ(own.body, "q=\" n=2\r\n\r\n");
  const std::string set_cookie = own.Header("Set-Cookie");
  const std::string cookie = "Cookie: " + set_cookie.substr(0, set_cookie.find(';')) + "\r\n";
  EXPECT_EQ(Request(Port(), "GET /show.ovs?n=3 HTTP/1.1", cookie).body, "q=\" n=3\r\n\r\n");
}

// The framing and sniffing guards come after the header lines the server always wrote, which
// keep their order.
TEST_F(SecurityTest, GuardLinesEndEveryHeader) {
  Start("Log to file=no\r\n");
  home.Page("index.html", "<p>home</p>");
  const std::string frame =
      "Content-Security-Policy: frame-ancestors 'self'\r\nX-Frame-Options: SAMEORIGIN\r\n";
  const std::string sniff = "X-Content-Type-Options: nosniff\r\n\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"GET /a.txt HTTP/1.1\r\nHost: localhost\r\n\r\n",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nServer: Orvelle/2.0\r\nContent-Type: "
       "text/plain\r\nContent-Length: 14\r\n" +
           sniff},
      {"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nServer: Orvelle/2.0\r\nContent-Type: "
       "text/html\r\nContent-Length: 11\r\n" +
           frame + sniff},
      {"GET /show.ovs HTTP/1.1\r\nHost: localhost\r\n\r\n",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nServer: Orvelle/2.0\r\nContent-Type: "
       "text/html\r\nContent-Length: 10\r\n" +
           frame + sniff},
      {"GET /none.txt HTTP/1.1\r\nHost: localhost\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nConnection: close\r\nServer: Orvelle/2.0\r\nContent-Type: "
       "text/html\r\nContent-Length: 77\r\n" +
           frame + sniff},
      {"GET /a.txt HTTP/1.1\r\n" + std::string(17 * 1024, 'x') + "\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nServer: Orvelle/2.0\r\nContent-Type: "
       "text/plain\r\nContent-Length: 11\r\n" +
           sniff},
  };
  for (const auto& [request, head] : cases) {
    const std::string raw = Exchange(Port(), request).bytes;
    EXPECT_EQ(raw.substr(0, raw.find("\r\n\r\n") + 4), head) << request.substr(0, 40);
  }
}

// DNS rebinding: only IP literals, localhost, this machine's names and allowed names are served.
TEST_F(SecurityTest, OnlyOwnAndAllowedHostNamesAreServed) {
  Start("Log to file=no\r\n",
        {"--allow-host", "panel.example.org", "--allow-host", "*.lab.example"});
  char own[256] = {};
  ASSERT_EQ(::gethostname(own, sizeof own - 1), 0);
  const std::string short_name = std::string(own).substr(0, std::string(own).find('.'));
  const std::pair<std::string, const char*> cases[] = {
      {"Host: 127.0.0.1:8080\r\n", "HTTP/1.1 200 OK"},
      {"Host: [::1]\r\n", "HTTP/1.1 200 OK"},
      {"Host: LOCALHOST\r\n", "HTTP/1.1 200 OK"},
      {"Host: " + std::string(own) + "\r\n", "HTTP/1.1 200 OK"},
      {"Host: " + short_name + ".local:80\r\n", "HTTP/1.1 200 OK"},
      {"Host: panel.example.org\r\n", "HTTP/1.1 200 OK"},
      {"Host: gw.lab.example\r\n", "HTTP/1.1 200 OK"},
      {"", "HTTP/1.1 200 OK"},  // no Host: served as it always was
      {"Host: rebind.evil.example:8080\r\n", "HTTP/1.1 421 Misdirected Request"},
      {"Host: lab.example\r\n", "HTTP/1.1 421 Misdirected Request"},
      {"Host: a\"b\r\n", "HTTP/1.1 421 Misdirected Request"},
      {"Host: 127.0.0.1\r\nHost: evil.example\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& [host, status] : cases) {
    const auto response =
        SplitResponse(Exchange(Port(), "GET /show.ovs?n=1 HTTP/1.1\r\n" + host + "\r\n").bytes);
    EXPECT_EQ(response.status_line, status) << host;
    EXPECT_EQ(response.body.find("n=1") != std::string::npos, std::string(status).ends_with("OK"))
        << host;
  }
  EXPECT_TRUE(server->WaitForLog(
      "Request for host \"rebind.evil.example\" from 127.0.0.1 refused: start the server with "
      "--allow-host rebind.evil.example to serve it\n"));
  EXPECT_TRUE(
      server->WaitForLog("Request for host \"a\\x22b\" from 127.0.0.1 refused: not a host name\n"));
}

// A user name cannot make the failure line name another address; the shipped password is
// called out at start.
TEST_F(SecurityTest, FailedLoginLinesQuoteTheUserAndTheShippedPasswordIsCalledOut) {
  Start("Auth require=yes\r\nAuth user=user\r\nAuth password=kelp\r\nLog to file=no\r\n");
  EXPECT_TRUE(server->WaitForLog(
      "Auth password is the shipped default: anyone can sign in; set your own in config.ini\n"));
  // u" from 10.6.6.6 x:wrong
  Request(Port(), "GET /a.txt HTTP/1.1",
          "Authorization: Basic dSIgZnJvbSAxMC42LjYuNiB4Ondyb25n\r\n");
  EXPECT_TRUE(server->WaitForLog(
      "Authentication failed for user \"u\\x22 from 10.6.6.6 x\" from 127.0.0.1\n"));
}

TEST_F(SecurityTest, AnOwnPasswordIsNotCalledOut) {
  Start("Auth require=yes\r\nAuth password=s3cret\r\nLog to file=no\r\n");
  Request(Port(), "GET /a.txt HTTP/1.1");
  ASSERT_TRUE(server->WaitForLog("Command GET /a.txt received"));
  EXPECT_EQ(server->Stdout().find("shipped default"), std::string::npos);
}

TEST_F(SecurityTest, GuessingPasswordsIsLoggedAndTurnedAway) {
  Start("Auth require=yes\r\nAuth user=u\r\nAuth password=p\r\n");
  const std::string wrong = "Authorization: Basic dTp4\r\n";  // u:x
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(Request(Port(), "GET /a.txt HTTP/1.1", wrong).status_line,
              "HTTP/1.1 401 Unauthorized")
        << i;
  }
  const auto turned_away = Request(Port(), "GET /a.txt HTTP/1.1", "Authorization: Basic dTpw\r\n");
  EXPECT_EQ(turned_away.status_line, "HTTP/1.1 429 Too Many Requests");
  EXPECT_EQ(turned_away.Header("Retry-After"), "60");
  EXPECT_TRUE(server->WaitForLog("Authentication failed for user \"u\" from 127.0.0.1\n"));
  EXPECT_TRUE(server->WaitForLog("Too many failed logins from 127.0.0.1"));
}

// Clients that never finish their request cannot hold every slot: a newcomer takes the slot of
// the one that has waited longest.
TEST_F(SecurityTest, UnfinishedRequestsGiveWayToNewcomers) {
  Start("Log to file=no\r\n", {"--max-connections", "4"});
  std::vector<base::UniqueFd> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(http::testing::Connect(Port()));
    ASSERT_TRUE(http::testing::SendAll(slow.back().Get(), "GET /a.txt HTTP/1.1\r\nHo"));
    // Accepted in this order, so the first is the oldest.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(Request(Port(), "GET /a.txt HTTP/1.1").body, "static & plain");
  const http::testing::ReadResult oldest = http::testing::ReadAll(slow.front().Get());
  EXPECT_TRUE(oldest.eof);
  EXPECT_TRUE(oldest.bytes.empty());
}

// Identifiers a page's code mentions, which a visitor could send as parameters.
std::set<std::string> CodeWords(const std::string& page) {
  std::set<std::string> words;
  static const std::regex kCode("<%([\\s\\S]*?)%>");
  static const std::regex kWord("[A-Za-z_][A-Za-z0-9_]*");
  for (std::sregex_iterator code(page.begin(), page.end(), kCode), end; code != end; ++code) {
    const std::string text = (*code)[1];
    for (std::sregex_iterator w(text.begin(), text.end(), kWord); w != end; ++w) {
      words.insert(w->str());
    }
  }
  return words;
}

// No shipped page writes a visitor's input into HTML: every name its code mentions, sent with
// markup as its value, never comes back as it was sent.
TEST_F(SecurityTest, ShippedPagesReflectNoInput) {
  std::filesystem::copy(
      std::filesystem::path(ORVELLE_SOURCE_DIR) / "web", home.Web(),
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  Start("Show errors on page=yes\r\n");
  int pages = 0;
  const std::filesystem::path shipped = std::filesystem::path(ORVELLE_SOURCE_DIR) / "web";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(shipped)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.find(".ovs") == std::string::npos) continue;
    ++pages;
    std::string form = "hex=1";
    for (const std::string& word : CodeWords(ReadText(entry.path()))) {
      form += "&" + word + "=" + kMarkerEncoded;
    }
    const std::string path = "/" + std::filesystem::relative(entry.path(), shipped).string();
    const auto response = Request(Port(), "POST " + path + " HTTP/1.1",
                                  "Content-Length: " + std::to_string(form.size()) + "\r\n", form);
    EXPECT_EQ(response.body.find(kMarker), std::string::npos) << path;
    // The marker's pieces as the terminal's send page would split them.
    const auto hex = Request(
        Port(), std::string("GET ") + path + "?hex=1&text=41+" + kMarkerEncoded + " HTTP/1.1");
    EXPECT_EQ(hex.body.find("zq7"), std::string::npos) << path;
  }
  EXPECT_GE(pages, 10);
}

}  // namespace
}  // namespace orvelle::e2e
