// Guards zantroView as a person uses it: start it, load a file through its own dialog, see the name and the
// spheres.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testutil.h"

namespace {

// Runs one xdotool command under timeout, which ends it after 20 seconds. The --sync searches
// below wait until a window appears, so without the limit a window that never opens would hang the
// test; with it the call returns a nonzero status for the caller to assert on.
testutil::ProcessResult xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/timeout", "20", "/usr/bin/xdotool"});
    return testutil::run(args);
}

// The program in the background, ended when the test ends.
class Viewer {
  public:
    Viewer() {
        pid_ = fork();
        if (pid_ == 0) {
            const std::string path = testutil::program("zantroView");
            freopen("/dev/null", "w", stdout);
            execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            // execl returns only when it fails, and _exit then ends the child without running the
            // exit handlers or flushing the stdio buffers it inherited from the test process.
            _exit(127);
        }
    }
    ~Viewer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    pid_t pid_ = -1;
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// Captures the whole root window, so pixel positions in the image are screen positions and match
// the X and Y that xdotool reports. A failed capture is recorded but does not stop the test.
QImage screenshot(const std::string& path) {
    const auto r = testutil::run({"/usr/bin/import", "-window", "root", path});
    EXPECT_EQ(r.status, 0) << r.err;
    return QImage(QString::fromStdString(path));
}

bool isBackground(QRgb p) {
    return qRed(p) == 50 && qGreen(p) == 50 && qBlue(p) == 75;
}

// Box of the view's background colour inside the window.
Rect viewArea(const QImage& image, const Rect& window) {
    // The box starts inverted, so the first background pixel sets all four sides, and right stays
    // -1 when there is none, which gives the empty Rect. Background from x 200 to 499 gives a
    // width of 499 - 200 + 1 = 300.
    int left = window.x + window.w, top = window.y + window.h, right = -1, bottom = -1;
    for (int y = window.y; y < window.y + window.h; ++y)
        for (int x = window.x; x < window.x + window.w; ++x)
            if (isBackground(image.pixel(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0) return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

int count(const QImage& image, const Rect& area, const std::function<bool(QRgb)>& test) {
    int n = 0;
    for (int y = area.y; y < area.y + area.h; ++y)
        for (int x = area.x; x < area.x + area.w; ++x)
            if (test(image.pixel(x, y))) ++n;
    return n;
}

// The view's own background (50, 50, 75) passes this test as well, so it counts text only in areas
// that leave the view out, as labelStrip and controls do.
bool isText(QRgb p) {
    return qRed(p) < 90 && qGreen(p) < 90 && qBlue(p) < 90;
}

// Lit hue of colour groups 1 (reddish), 2 (bluish) and 3 (greenish).
bool isRed(QRgb p) {
    // The lead of 60 over both other channels rules out greys and white. (200, 150, 100) is not
    // red either, because 200 is not above 150 + 60.
    return qRed(p) > 150 && qRed(p) > qGreen(p) + 60 && qRed(p) > qBlue(p) + 60;
}
bool isBlue(QRgb p) {
    return qBlue(p) > 150 && qBlue(p) > qRed(p) + 60 && qBlue(p) > qGreen(p) + 60;
}
bool isGreen(QRgb p) {
    return qGreen(p) > 150 && qGreen(p) > qRed(p) + 60 && qGreen(p) > qBlue(p) + 60;
}

// Polls screenshots until `ready` holds, for up to ten seconds.
QImage waitFor(const std::string& path, const std::function<bool(const QImage&)>& ready) {
    QImage image;
    for (int i = 0; i < 50; ++i) {
        image = screenshot(path);
        if (!image.isNull() && ready(image)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // When the tries run out, the last image is returned although ready never held, so the caller
    // must check it again.
    return image;
}

TEST(Session, LoadingAFileThroughTheDialogShowsItsNameAndItsBeads) {
    const std::string dir = testutil::tempDir();
    const std::string file = dir + "/beads.out";
    testutil::writeFile(file, testutil::readFile(VIEWER_TEST_DATA "/three_beads.out"));

    Viewer viewer;
    const auto found = xdotool({"search", "--sync", "--onlyvisible", "--name", "^zantroView$"});
    ASSERT_EQ(found.status, 0) << "the window did not appear";
    const std::string wid = testutil::lines(found.out).at(0);
    const auto geometry = xdotool({"getwindowgeometry", "--shell", wid});
    ASSERT_EQ(geometry.status, 0);
    Rect window;
    // The --shell form prints one KEY=value pair per line: WIDTH=780 is split into the key WIDTH
    // and the number 780.
    for (const std::string& line : testutil::lines(geometry.out)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") window.x = value;
        if (key == "Y") window.y = value;
        if (key == "WIDTH") window.w = value;
        if (key == "HEIGHT") window.h = value;
    }
    ASSERT_GT(window.w, 300);
    ASSERT_GT(window.h, 300);

    const QImage before =
        waitFor(dir + "/before.png", [&](const QImage& i) { return viewArea(i, window).w > 250; });
    const Rect view = viewArea(before, window);
    ASSERT_GT(view.w, 250) << "the 3-D view is not drawn";
    ASSERT_GT(view.x, window.x + 100) << "the view should stand right of the controls";
    // The file-name label runs across the window above the frame that holds the view.
    const Rect labelStrip{window.x + 11, window.y + 22, window.w - 22, view.y - 6 - (window.y + 22)};
    // Starts 55 pixels below the view's top to pass the load button, which is clicked at 12, and
    // ends 12 pixels short of the view so that its dark background is not counted as text.
    const Rect controls{window.x + 12, view.y + 55, view.x - window.x - 24, 150};
    ASSERT_GT(labelStrip.h, 5);
    EXPECT_EQ(count(before, view, isRed) + count(before, view, isBlue), 0);

    // The load button heads the column of controls left of the view.
    ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string((window.x + view.x) / 2),
                       std::to_string(view.y + 12), "click", "1"})
                  .status,
              0);
    const auto dialog = xdotool({"search", "--sync", "--onlyvisible", "--name", "^Open Simulation File$"});
    ASSERT_EQ(dialog.status, 0) << "the file dialog did not open";
    const std::string did = testutil::lines(dialog.out).at(0);
    // The type command sends its keys to whichever window has the focus, so the dialog must have
    // it before the path is typed.
    ASSERT_EQ(xdotool({"windowfocus", "--sync", did}).status, 0);
    ASSERT_EQ(xdotool({"type", "--delay", "5", file}).status, 0);
    ASSERT_EQ(xdotool({"key", "Return"}).status, 0);

    // The view draws at once; the label and the text browser repaint on the next event-loop turn.
    const QImage after = waitFor(dir + "/after.png", [&](const QImage& i) {
        const Rect v = viewArea(i, window);
        return count(i, v, isRed) > 300 && count(i, v, isBlue) > 300 && count(i, v, isGreen) > 300 &&
               count(i, labelStrip, isText) > 100 &&
               count(i, controls, isText) > count(before, controls, isText) + 100;
    });
    // The conditions are checked again one by one, because waitFor also returns when its tries run
    // out, and the messages then tell which part is missing.
    const Rect shown = viewArea(after, window);
    EXPECT_GT(count(after, shown, isRed), 300) << "no bead of group 1; see " << dir;
    EXPECT_GT(count(after, shown, isBlue), 300) << "no bead of group 2";
    EXPECT_GT(count(after, shown, isGreen), 300) << "no bead of group 3";
    EXPECT_GT(count(after, shown, isBackground), shown.w * shown.h / 2);
    EXPECT_LT(count(before, labelStrip, isText), 10);
    EXPECT_GT(count(after, labelStrip, isText), 100) << "the file name is not shown";
    EXPECT_GT(count(after, controls, isText), count(before, controls, isText) + 100) << "no information text";
    // Without --sync the search does not wait, and a nonzero status means that no window has this
    // title.
    EXPECT_NE(xdotool({"search", "--onlyvisible", "--name", "^Failure$"}).status, 0) << "a warning opened";

    // It plays back on its own: the three frames follow each other in the view.
    const QImage first = after.copy(shown.x, shown.y, shown.w, shown.h);
    bool changed = false;
    for (int i = 0; i < 20 && !changed; ++i) {
        const QImage later = screenshot(dir + "/later.png");
        changed = later.copy(shown.x, shown.y, shown.w, shown.h) != first;
    }
    EXPECT_TRUE(changed) << "the picture stands still";
    EXPECT_TRUE(viewer.running());
}

}  // namespace
