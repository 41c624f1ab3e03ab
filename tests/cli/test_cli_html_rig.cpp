// The runner's HTML page of real runs through the rig (socat ptys, ser2net, the fault proxy),
// as a user makes them: read back by an HTML parser against the JSON of the same run, and
// opened in a real browser, Debian's Chromium, headless and kept offline, whose screenshot
// must show the plots drawn and whose log must hold no message from the page.
#include "cli_process.h"
#include "support/bridge_rig.h"
#include "support/fault_proxy.h"
#include "support/pty_pair.h"
#include "support/ser2net_process.h"

#include <doctest/doctest.h>

#include <QColor>
#include <QImage>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace zt::test;

namespace {

struct Shot {
    bool ran = false;
    std::string log;
    QImage image;
};

void RemoveTree(const std::string& dir) {
    const std::string command = "rm -rf '" + dir + "'";
    CHECK(std::system(command.c_str()) == 0);
}

// Chromium renders the page into a PNG of the given size and exits. It has a folder of its
// own for its profile, no name it may resolve, nothing that calls home; its process group is
// ended by its ID should it outlive the bound.
Shot Screenshot(const std::string& page, int width, int height) {
    Shot shot;
    char dirTemplate[] = "/tmp/zt-browser-XXXXXX";
    REQUIRE(::mkdtemp(dirTemplate));
    const std::string dir = dirTemplate;
    const std::string png = dir + "/shot.png", log = dir + "/log";
    const std::vector<std::string> args = {ZT_CHROMIUM,
                                           "--headless",
                                           "--no-sandbox",
                                           "--disable-gpu",
                                           "--no-first-run",
                                           "--disable-background-networking",
                                           "--disable-component-update",
                                           "--disable-sync",
                                           "--disable-extensions",
                                           "--host-resolver-rules=MAP * ~NOTFOUND",
                                           "--enable-logging=stderr",
                                           "--v=0",
                                           "--user-data-dir=" + dir + "/profile",
                                           "--window-size=" + std::to_string(width) + "," +
                                               std::to_string(height),
                                           "--screenshot=" + png,
                                           "file://" + page};
    const std::string home = "HOME=" + dir;
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::putenv(const_cast<char*>(home.c_str()));
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    REQUIRE(pid > 0);
    ::setpgid(pid, pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Its helpers (renderer, GPU process) leave with it; any that linger go now.
    ::kill(-pid, SIGKILL);
    shot.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    shot.log = ReadText(log);
    shot.image.load(QString::fromStdString(png));
    RemoveTree(dir);
    return shot;
}

// Lines of the browser's log that come from the page: its console, a policy it broke, a
// resource it could not load.
std::string PageMessages(const std::string& log) {
    std::string found;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        for (const char* mark :
             {"CONSOLE", "Content Security Policy", "net::ERR", "Uncaught", "file://"})
            if (line.find(mark) != std::string::npos) {
                found += line + "\n";
                break;
            }
        start = end + 1;
    }
    return found;
}

// Pixels within a small distance of a colour: what the browser drew in it.
int PixelsOf(const QImage& shot, QColor colour) {
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (std::abs(qRed(line[x]) - colour.red()) +
                    std::abs(qGreen(line[x]) - colour.green()) +
                    std::abs(qBlue(line[x]) - colour.blue()) <=
                24)
                ++n;
    }
    return n;
}

// The page through a real browser: drawn, with each plot colour showing, and silent.
void CheckInBrowser(const std::string& page, int height,
                    const std::vector<std::pair<const char*, int>>& colours) {
    const auto t0 = std::chrono::steady_clock::now();
    const Shot shot = Screenshot(page, 1000, height);
    MESSAGE("chromium took "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()
            << " s for " << page);
    REQUIRE_MESSAGE(std::string(ZT_CHROMIUM) != "",
                    "chromium is needed: bash scripts/deps.sh --tests");
    INFO(shot.log);
    REQUIRE(shot.ran);
    REQUIRE(!shot.image.isNull());
    CHECK(shot.image.width() == 1000);
    CHECK(PageMessages(shot.log) == "");
    const int white = PixelsOf(shot.image, Qt::white);
    CHECK(white < shot.image.width() * shot.image.height() * 97 / 100);
    // Named, not bound: clang before 16 cannot capture a structured binding, and CAPTURE does.
    for (const auto& entry : colours) {
        const char* colour = entry.first;
        const int least = entry.second;
        CAPTURE(colour);
        CHECK(PixelsOf(shot.image, QColor(colour)) >= least);
    }
}

} // namespace

TEST_CASE("a bridge run's page: faults where they happened, every figure the JSON's, drawn") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    BridgeRig rig;
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    // 100 bytes left out at 100000, the byte at 300000 inverted, in the stream to the bridge.
    FaultProxy proxy(rig.bridge.port(), {.dropAt = 100000, .dropBytes = 100, .flipAt = 300000});
    REQUIRE_MESSAGE(proxy.ok(), proxy.error());
    // The offsets count from the first byte of the connection: no probe goes before the stream.
    CliProcess cli(With({"--serial", rig.pair.pathB(), "--tcp", Endpoint(proxy.port()), "--seconds",
                         "3", "--interval", "0.5", "--no-probe", "--html", "@DIR@/report.html"},
                        kReports));
    REQUIRE(cli.wait());
    INFO(cli.out(), cli.err());
    CHECK(cli.exitStatus() == 1);
    const std::string page = ReadText(cli.file("report.html"));
    CHECK(page.find("at byte <span data-field=\"summary.first_fault.at_byte\" "
                    "data-v=\"100000\">100000</span>: <span data-field=\"summary.first_fault."
                    "bytes\" data-v=\"100\">100</span> bytes <span data-field=\"summary."
                    "first_fault.kind\" data-v=\"lost\">lost</span>") != std::string::npos);
    const ReaderResult r = CheckHtmlReport(cli.file("report.html"), cli.file("report.json"));
    INFO(r.errors);
    CHECK(r.status == 0);
    // Rate, latency and distribution for each direction.
    CHECK(Field(r.fields, "plots") == "6");
    CheckInBrowser(
        cli.file("report.html"), 3400,
        {{"#209fdf", 300}, {"#99ca53", 100}, {"#6d5fd5", 1000}, {"#8b0000", 300}, {"#b00020", 20}});
}

TEST_CASE("a sweep's page: share of the line and latency per frame, refused steps marked") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    PtyPair pair;
    REQUIRE_MESSAGE(pair.ok(), pair.error());
    Ser2NetProcess bridge(pair.pathA(), "telnet(rfc2217),tcp", "9600n81");
    REQUIRE_MESSAGE(bridge.ok(), bridge.error());
    CliProcess cli(With({"--serial", pair.pathB(), "--tcp", Endpoint(bridge.port()), "--rfc2217",
                         "--sweep", "--rates", "19200,115200,1000000", "--frames", "8N1,8N2,8E1",
                         "--seconds", "1", "--html", "@DIR@/report.html"},
                        kReports));
    REQUIRE(cli.wait());
    INFO(cli.out(), cli.err());
    CHECK(cli.exitStatus() == 0);
    const ReaderResult r = CheckHtmlReport(cli.file("report.html"), cli.file("report.json"));
    INFO(r.errors);
    CHECK(r.status == 0);
    // The two sweep plots, and three for each direction of the six steps that ran.
    CHECK(Field(r.fields, "plots") == "38");
    // The sweep's plots and its table stand above the steps, which are folded.
    CheckInBrowser(cli.file("report.html"), 1900,
                   {{"#209fdf", 200}, {"#99ca53", 200}, {"#8a6d00", 20}});
}

TEST_CASE("the page says the run has not finished until it has; a killed run leaves it so") {
    BridgeRig rig;
    REQUIRE_MESSAGE(rig.ok(), rig.error());
    char dirTemplate[] = "/tmp/zt-page-XXXXXX";
    REQUIRE(::mkdtemp(dirTemplate));
    const std::string dir = dirTemplate, page = dir + "/report.html";
    // An earlier run's page, which must not survive into this one.
    {
        std::FILE* f = std::fopen(page.c_str(), "w");
        REQUIRE(f);
        std::fputs("<!DOCTYPE html><p class=\"result pass\">PASS</p>", f);
        std::fclose(f);
    }
    const std::vector<std::string> args = {
        "--serial", rig.pair.pathB(), "--tcp", Endpoint(rig.bridge.port()), "--html", page};
    {
        CliProcess cli(With(args, {"--seconds", "60"}));
        REQUIRE(WaitForInterval(cli));
        const std::string during = ReadText(page);
        CHECK(during.find("data-v=\"unfinished\">NOT FINISHED<") != std::string::npos);
        CHECK(during.find("PASS") == std::string::npos);
        cli.signal(SIGKILL);
        REQUIRE(cli.wait());
        CHECK(cli.killedBySignal());
        CHECK(ReadText(page) == during);
        const ReaderResult r = CheckHtmlReport(page, "-");
        INFO(r.errors);
        CHECK(r.status == 0);
        CHECK(Field(r.fields, "plots") == "0");
    }
    // A run that ends replaces it whole, and leaves nothing beside it.
    CliProcess cli(With(args, {"--seconds", "1"}));
    REQUIRE(cli.wait());
    CHECK(cli.exitStatus() == 0);
    const std::string done = ReadText(page);
    CHECK(done.find("data-v=\"pass\">PASS: every direction passed<") != std::string::npos);
    CHECK(done.find("NOT FINISHED") == std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        CHECK(entry.path().filename() == "report.html");
    RemoveTree(dir);
}
