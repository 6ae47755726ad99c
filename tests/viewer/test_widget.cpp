// Guards the viewer's view and window in-process under Xvfb: angles, playback, keys, drags, loading and the
// rendered picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "MyGLWidget.h"
#include "testutil.h"
#include "zantroView.h"

// Readable failure messages for Qt strings.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

const QString threeBeads = QStringLiteral(VIEWER_TEST_DATA "/three_beads.out");

// The view with its state in reach; its timer is stopped so that ticks come only from the test.
class ViewProbe : public MyGLWidget {
  public:
    ViewProbe() {
        timer->stop();
        // The fixed 400 by 400 size is what the pixel positions in the ViewPicture tests are
        // worked out for.
        resize(400, 400);
    }
    using MyGLWidget::currentFrame;
    using MyGLWidget::output;
    using MyGLWidget::playSpeed;
    using MyGLWidget::resizeGL;
    using MyGLWidget::timePos;
    using MyGLWidget::visible;
    using MyGLWidget::xRot;
    using MyGLWidget::yRot;
    using MyGLWidget::zRot;
    int paints = 0;

    void showExposed() {
        show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(this));
    }
    bool load(const QString& path) {
        testing::internal::CaptureStdout();
        const bool ok = readSimulationOutput(path);
        std::fflush(stdout);
        testing::internal::GetCapturedStdout();
        return ok;
    }
    // updateGL draws at once instead of queueing a repaint, so the grabbed buffer holds the
    // current state. The widget must be on screen first, which is why the picture tests call
    // showExposed before this.
    QImage picture() {
        updateGL();
        return grabFrameBuffer();
    }
    // Calls playTime by hand in place of the timer and notes the frame after each call, so
    // ticks(3) right after loading three frames returns 0, 1, 2. Each tick also turns the model
    // about y by the rotation speed.
    std::vector<int> ticks(int n) {
        std::vector<int> frames;
        for (int i = 0; i < n; ++i) {
            playTime();
            frames.push_back(currentFrame);
        }
        return frames;
    }
    void key(Qt::Key k) { QTest::keyClick(this, k); }

  protected:
    void paintGL() override {
        ++paints;
        MyGLWidget::paintGL();
    }
};

QString writeTemp(const std::string& name, const std::string& text) {
    const std::string path = testutil::tempDir() + "/" + name;
    testutil::writeFile(path, text);
    return QString::fromStdString(path);
}

// Output file of one frame with the given colours and points (metres).
std::string outputFile(const std::vector<int>& colours, const std::vector<std::vector<std::string>>& frames) {
    // Each entry of frames becomes one Time block whose time is its index, and its strings are
    // written unchanged, one point per line. An empty entry gives a Time line without points. With
    // colour 1 and the single point "0 0 0" the text ends in the lines MassColors, 1, a blank one,
    // Time 0 and 0 0 0.
    std::string text = "meta collision_scheme 1\nstructure {\n}\n\nMassColors\n";
    for (int c : colours)
        text += std::to_string(c) + "\n";
    for (size_t f = 0; f < frames.size(); ++f) {
        text += "\nTime " + std::to_string(f) + "\n";
        for (const std::string& line : frames[f])
            text += line + "\n";
    }
    return text;
}

// What a pixel shows: 0 the background, 1 to 5 the lit hue of a colour group, -1 anything else.
int shown(const QImage& image, int x, int y) {
    const QColor c = image.pixelColor(x, y);
    if (std::abs(c.red() - 50) <= 2 && std::abs(c.green() - 50) <= 2 && std::abs(c.blue() - 75) <= 2)
        return 0;
    // The hue is judged relative to the brightest channel, so shading does not change the group
    // until that channel falls below 100. (180, 40, 160) has the limit 0.8 * 180 = 144, which red
    // and blue pass, so it is group 4. Red with green, or green with blue, is no group's hue and
    // ends in -1.
    const int top = std::max({c.red(), c.green(), c.blue()});
    if (top < 100) return -1;
    const bool r = c.red() > 0.8 * top, g = c.green() > 0.8 * top, b = c.blue() > 0.8 * top;
    if (r && !g && !b) return 1;
    if (b && !r && !g) return 2;
    if (g && !r && !b) return 3;
    if (r && b && !g) return 4;
    if (r && g && b) return 5;
    return -1;
}

// Runs the actions, in order, on the modal windows that open one after another while
// `trigger` runs; a window left open by a failed action is closed so the test cannot hang.
void onModals(const std::vector<std::function<void(QWidget*)>>& actions,
              const std::function<void()>& trigger) {
    QTimer poll;
    size_t done = 0;
    QWidget* last = nullptr;
    // The trigger blocks in the event loop of the window it opens, so the window has to be reached
    // from that same loop, here through a timer.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // A window stays modal over many polls; last keeps a second action from being spent on it.
        if (!modal || modal == last) return;
        last = modal;
        // Windows beyond the listed actions are closed at once, since the trigger could not return
        // while one stays open.
        if (done == actions.size()) {
            modal->close();
            return;
        }
        actions[done++](modal);
        // A failed ASSERT inside an action only returns from that action, so the window may still
        // be open here.
        if (QApplication::activeModalWidget() == modal) modal->close();
    });
    poll.start(20);
    trigger();
    poll.stop();
    EXPECT_EQ(done, actions.size()) << "fewer modal windows opened than expected";
}

void onModal(const std::function<void(QWidget*)>& action, const std::function<void()>& trigger) {
    onModals({action}, trigger);
}

// Angles are in sixteenths of a degree: 16 is one degree and 5760 a full turn.
struct AngleCase {
    int angle, stored;
};

// Negative input is expected to gain whole turns until it is at least 0, and input above 5760 to
// lose them until it is at most 5760: -5761 becomes -1 and then 5759, 11521 becomes 5761 and then
// 1. So 0 and 5760 stay two different stored values although they show the same view.
TEST(ViewAngles, NormaliseToAFullTurnInclusiveAndSignalOnlyChanges) {
    const std::vector<AngleCase> cases = {{-1, 5759},    {-5760, 0}, {-5761, 5759}, {5760, 5760}, {5761, 1},
                                          {11520, 5760}, {11521, 1}, {100, 100},    {0, 0}};
    using Setter = void (MyGLWidget::*)(int);
    using Changed = void (MyGLWidget::*)(int);
    const struct {
        Setter set;
        Changed changed;
        int ViewProbe::*field;
    } axes[] = {{&MyGLWidget::setXRotation, &MyGLWidget::xRotationChanged, &ViewProbe::xRot},
                {&MyGLWidget::setYRotation, &MyGLWidget::yRotationChanged, &ViewProbe::yRot},
                {&MyGLWidget::setZRotation, &MyGLWidget::zRotationChanged, &ViewProbe::zRot}};
    ViewProbe view;
    view.showExposed();
    for (const auto& axis : axes) {
        for (const AngleCase& c : cases) {
            SCOPED_TRACE(c.angle);
            (view.*axis.set)(c.stored == 0 ? 1 : 0);  // start from another angle
            // Attached after the preparing call, so that only signals of the call under test are
            // counted.
            QSignalSpy spy(&view, axis.changed);
            const int paints = view.paints;
            (view.*axis.set)(c.angle);
            EXPECT_EQ(view.*axis.field, c.stored);
            ASSERT_EQ(spy.count(), 1);
            EXPECT_EQ(spy.at(0).at(0).toInt(), c.stored);
            // The repaint has already happened when the setter returns. Setting the stored angle
            // again below must give neither a signal nor a repaint.
            EXPECT_EQ(view.paints, paints + 1);
            (view.*axis.set)(c.stored);
            EXPECT_EQ(spy.count(), 1);
            EXPECT_EQ(view.paints, paints + 1);
        }
    }
    // The last case leaves each axis at 0, and the stored angles are not negative, so a sum of 0
    // shows that no setter has moved another axis.
    EXPECT_EQ(view.xRot + view.yRot + view.zRot, 0);
}

struct PlaybackCase {
    const char* name;
    std::vector<Qt::Key> keys;  // pressed after the load, before the ticks
    std::vector<int> frames;    // frame shown after each tick
};

void PrintTo(const PlaybackCase& c, std::ostream* os) {
    *os << c.name;
}

class ViewPlayback : public testing::TestWithParam<PlaybackCase> {};

TEST_P(ViewPlayback, TicksStepThroughTheFramesAtThePlaySpeed) {
    ViewProbe view;
    ASSERT_TRUE(view.load(threeBeads));
    for (Qt::Key k : GetParam().keys)
        view.key(k);
    EXPECT_EQ(view.ticks(GetParam().frames.size()), GetParam().frames);
}

using K = std::vector<Qt::Key>;
INSTANTIATE_TEST_SUITE_P(
    Speeds, ViewPlayback,
    testing::Values(PlaybackCase{"OneFramePerTick", {}, {0, 1, 2, 0, 1, 2, 0}},
                    PlaybackCase{"HalfSpeed", K{Qt::Key_Down, Qt::Key_Down}, {2, 0, 0, 1, 1, 2, 2, 0}},
                    PlaybackCase{"Stopped", K(4, Qt::Key_Down), {2, 2, 2}},
                    PlaybackCase{"BackwardsAQuarterFrame", K(5, Qt::Key_Down), {1, 1, 1, 1, 0, 0, 0, 0, 2}},
                    PlaybackCase{"DoubleSpeed", K(4, Qt::Key_Up), {1, 0, 2, 1, 0}}),
    [](const testing::TestParamInfo<PlaybackCase>& info) { return std::string(info.param.name); });

// The first tick brings the time from -1 to 0. Left takes it back to -1, which is frame 2 of
// three, and sets the speed to 0, so further ticks stay there. Two Right keys then lead to time 1.
TEST(ViewPlayback, ArrowKeysStepOneFrameAndStopPlayback) {
    ViewProbe view;
    ASSERT_TRUE(view.load(threeBeads));
    EXPECT_EQ(view.ticks(1), std::vector<int>{0});
    view.key(Qt::Key_Left);
    EXPECT_EQ(view.timePos, -1.0);
    EXPECT_EQ(view.playSpeed, 0.0);
    EXPECT_EQ(view.currentFrame, 0);  // the next tick shows the step
    EXPECT_EQ(view.ticks(2), (std::vector<int>{2, 2}));
    view.key(Qt::Key_Right);
    view.key(Qt::Key_Right);
    EXPECT_EQ(view.ticks(1), std::vector<int>{1});
    EXPECT_EQ(view.timePos, 1.0);
}

TEST(ViewPlayback, OneFrameOrNoneIsNeverAdvancedButTheModelStillSpins) {
    ViewProbe view;
    view.setYRotationSpeed(16);
    EXPECT_EQ(view.ticks(2), (std::vector<int>{0, 0}));
    EXPECT_EQ(view.yRot, 32);  // one degree per tick before any load
    ASSERT_TRUE(view.load(writeTemp("one.out", outputFile({1}, {{"0 0 0"}}))));
    view.ticks(3);
    EXPECT_EQ(view.timePos, -1.0);
    EXPECT_EQ(view.currentFrame, 0);
    EXPECT_EQ(view.yRot, 80);
    view.setYRotationSpeed(30);
    for (int i = 0; i < 190; ++i)
        view.playTime();
    // 190 ticks of 30 add 5700 to 80, which passes the full turn: 5780 - 5760 = 20.
    EXPECT_EQ(view.yRot, (80 + 190 * 30) % 5760);
}

TEST(ViewInput, UnrecognizedKeysPrintAMessagePassOnAndChangeNothing) {
    ViewProbe view;
    view.showExposed();
    for (Qt::Key k : {Qt::Key_6, Qt::Key_A, Qt::Key_0}) {
        const int paints = view.paints;
        // Built and sent by hand so that its accepted flag can be read afterwards; a key event
        // left unaccepted is one that Qt offers to the parent widget.
        QKeyEvent event(QEvent::KeyPress, k, Qt::NoModifier);
        testing::internal::CaptureStdout();
        QApplication::sendEvent(&view, &event);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "XXX Unrecognized key\n");
        EXPECT_FALSE(event.isAccepted());
        EXPECT_EQ(view.paints, paints);
    }
    EXPECT_EQ(view.visible, QVector<bool>(5, true));
    EXPECT_EQ(view.playSpeed, 1.0);
    EXPECT_EQ(view.timePos, -1.0);
}

struct DragCase {
    Qt::MouseButtons buttons;
    int dx, dy;
    int x, y, z;  // angles after the drag
};

// Half a degree is 8 units, so 10 pixels give 80. Left turns about x and y, right about x and z,
// and vertical movement goes to x in both. With both buttons held left wins: 3 and -1 pixels give
// 24 for y and -8 for x, stored as 5752. The middle button turns nothing.
TEST(ViewInput, DragsTurnHalfADegreePerPixel) {
    const std::vector<DragCase> cases = {{Qt::LeftButton, 10, 0, 0, 80, 0},
                                         {Qt::RightButton, 10, 0, 0, 0, 80},
                                         {Qt::LeftButton, 0, 10, 80, 0, 0},
                                         {Qt::RightButton, -10, 5, 40, 0, 5680},
                                         {Qt::LeftButton | Qt::RightButton, 3, -1, 5752, 24, 0},
                                         {Qt::MiddleButton, 10, 10, 0, 0, 0}};
    for (const DragCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy << " buttons " << int(c.buttons));
        ViewProbe view;
        const QPoint from(100, 100), to(100 + c.dx, 100 + c.dy);
        const Qt::MouseButton pressed = (c.buttons & Qt::LeftButton)    ? Qt::LeftButton
                                        : (c.buttons & Qt::RightButton) ? Qt::RightButton
                                                                        : Qt::MiddleButton;
        QMouseEvent press(QEvent::MouseButtonPress, from, pressed, c.buttons, Qt::NoModifier);
        QApplication::sendEvent(&view, &press);
        QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, c.buttons, Qt::NoModifier);
        QApplication::sendEvent(&view, &move);
        EXPECT_EQ(view.xRot, c.x);
        EXPECT_EQ(view.yRot, c.y);
        EXPECT_EQ(view.zRot, c.z);
        // The next move counts from where the last one ended.
        QMouseEvent again(QEvent::MouseMove, to, Qt::NoButton, c.buttons, Qt::NoModifier);
        QApplication::sendEvent(&view, &again);
        EXPECT_EQ(view.xRot, c.x);
        EXPECT_EQ(view.yRot, c.y);
    }
}

TEST(ViewGL, SetUpSendsTheVersionOnFirstShowing) {
    ViewProbe view;
    // The signal comes once, while GL is set up on the first showing, so the spy has to be in
    // place before showExposed.
    QSignalSpy spy(&view, &MyGLWidget::versionChanged);
    EXPECT_EQ(spy.count(), 0);
    view.showExposed();
    QApplication::processEvents();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("Version: 1.2.0"));
}

TEST(ViewGL, ProjectionKeepsTheShorterSideOneUnitAndSurvivesAnEmptyWidget) {
    ViewProbe view;
    view.showExposed();
    // resizeGL is called directly below, and it and the gl calls act on whichever context is
    // current, so the test must select this widget's itself.
    view.makeCurrent();
    // NAN marks sizes without an expected scale; there only finite matrix entries and the absence
    // of GL errors are required. For 800 by 400 the height is one unit and the width two, so the
    // scales are 2 / 2 = 1 for x and 2 / 1 = 2 for y.
    const struct {
        int w, h;
        double xScale, yScale;  // 2 / (right - left), 2 / (top - bottom)
    } cases[] = {{800, 400, 1.0, 2.0}, {400, 800, 2.0, 1.0}, {300, 300, 2.0, 2.0},
                 {0, 300, NAN, NAN},   {300, 0, NAN, NAN},   {0, 0, NAN, NAN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        // Empties errors left by earlier calls, so that the check after resizeGL sees only its
        // own.
        while (glGetError() != GL_NO_ERROR) {
        }
        view.resizeGL(c.w, c.h);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        GLdouble m[16];
        // The matrix comes back column by column, so entries 0, 5 and 10 are the scales of x, y
        // and z, and 14 is the shift in z: -(15 + 4) / (15 - 4) = -19 / 11.
        glGetDoublev(GL_PROJECTION_MATRIX, m);
        for (double v : m)
            EXPECT_TRUE(std::isfinite(v));
        if (std::isnan(c.xScale)) continue;
        // GL keeps its matrices in single precision.
        EXPECT_NEAR(m[0], c.xScale, 1e-6);
        EXPECT_NEAR(m[5], c.yScale, 1e-6);
        EXPECT_NEAR(m[10], -2.0 / 11.0, 1e-6);  // near 4, far 15
        EXPECT_NEAR(m[14], -19.0 / 11.0, 1e-6);
    }
    view.resizeGL(view.width(), view.height());
}

// three_beads.out, frame 0: red (group 1) left, blue (2) in the middle, green (3) right, on the
// x axis 91 pixels apart in a 400-pixel view; the run's bounds span 8e-08 m across.
TEST(ViewPicture, FrameShowsBackgroundAndGroupHuesWhereTheBeadsAre) {
    // The expected positions in these tests fit one scale: the span of the run's bounds takes up
    // about 364 of the 400 pixels. Here 8e-08 m takes 364, so the 91 pixels between neighbours are
    // 2e-08 m, and the outer beads appear at 200 - 91 = 109 and 200 + 91 = 291.
    ViewProbe view;
    view.showExposed();
    QImage empty = view.picture();
    for (QPoint p : {QPoint(200, 200), QPoint(10, 10), QPoint(390, 390)})
        EXPECT_EQ(shown(empty, p.x(), p.y()), 0);

    ASSERT_TRUE(view.load(threeBeads));
    view.ticks(1);
    const QImage image = view.picture();
    ASSERT_EQ(image.size(), QSize(400, 400));
    EXPECT_EQ(shown(image, 109, 200), 1);
    EXPECT_EQ(shown(image, 200, 200), 2);
    EXPECT_EQ(shown(image, 291, 200), 3);
    // Each sphere covers many pixels (radius about 27) and nothing else is drawn.
    EXPECT_EQ(shown(image, 200 + 20, 200), 2);
    EXPECT_EQ(shown(image, 200, 200 - 20), 2);
    for (QPoint p : {QPoint(155, 200), QPoint(245, 200), QPoint(200, 140), QPoint(200, 260), QPoint(5, 5),
                     QPoint(395, 200)})
        EXPECT_EQ(shown(image, p.x(), p.y()), 0) << p.x() << "," << p.y();

    // Frame 1 moves the outer beads along the diagonal; up in the model is up in the picture.
    view.ticks(1);
    const QImage next = view.picture();
    EXPECT_EQ(shown(next, 291, 109), 3);
    EXPECT_EQ(shown(next, 109, 291), 1);
    EXPECT_EQ(shown(next, 291, 200), 0);

    // A quarter turn about y lines the beads up along the view: the red one, turned towards the
    // viewer, covers the others.
    view.ticks(2);
    // The two ticks went from frame 1 over 2 back to 0, whose beads lie on the x axis. A quarter
    // turn is 90 degrees, 1440 units.
    view.setYRotation(5760 / 4);
    const QImage turned = view.picture();
    EXPECT_EQ(shown(turned, 200, 200), 1);
    EXPECT_EQ(shown(turned, 109, 200), 0);
    EXPECT_EQ(shown(turned, 291, 200), 0);
}

TEST(ViewPicture, KeysOneToFiveHideAndShowTheirColourGroups) {
    // Colours 0, 7, 13, 4, 10 fall in groups 1 to 5; a second frame widens the bounds to 1e-07 m,
    // so the beads of frame 0 sit 55 pixels apart.
    ViewProbe view;
    view.showExposed();
    ASSERT_TRUE(view.load(writeTemp(
        "groups.out",
        outputFile({0, 7, 13, 4, 10}, {{"-3e-08 0 0", "-1.5e-08 0 0", "0 0 0", "1.5e-08 0 0", "3e-08 0 0"},
                                       {"-5e-08 0 0", "0 0 0", "0 0 0", "0 0 0", "5e-08 0 0"}}))));
    view.ticks(1);
    // Bounds 1e-07 m wide take up 364 pixels, so 1.5e-08 m is about 55 and 3e-08 m about 109
    // pixels from the middle at 200.
    const int x[5] = {91, 145, 200, 255, 309};
    const QImage all = view.picture();
    for (int g = 0; g < 5; ++g)
        EXPECT_EQ(shown(all, x[g], 200), g + 1) << "group " << g + 1;
    const Qt::Key keys[5] = {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5};
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k + 1);
        view.key(keys[k]);
        const QImage hidden = view.picture();
        for (int g = 0; g < 5; ++g)
            EXPECT_EQ(shown(hidden, x[g], 200), g == k ? 0 : g + 1) << "group " << g + 1;
        // Pressing the key again brings the group back, so each round starts with all five
        // visible.
        view.key(keys[k]);
        EXPECT_EQ(shown(view.picture(), x[k], 200), k + 1);
    }
}

TEST(ViewPicture, PointsWithoutAColourAreDrawnInTheFirstGroup) {
    ViewProbe view;
    view.showExposed();
    ASSERT_TRUE(
        view.load(writeTemp("fewcolours.out", outputFile({2}, {{"-2e-08 0 0", "0 0 0", "2e-08 0 0"}}))));
    view.ticks(1);
    const QImage image = view.picture();
    // The 4e-08 m between the outer points take 364 pixels, 182 on each side. The file lists one
    // colour for three points; the other two are expected in group 1 and not left out.
    EXPECT_EQ(shown(image, 200 - 182, 200), 2);
    EXPECT_EQ(shown(image, 200, 200), 1);
    EXPECT_EQ(shown(image, 200 + 182, 200), 1);
}

TEST(ViewPicture, OneStillBeadShowsAsABallInTheMiddle) {
    ViewProbe view;
    view.showExposed();
    // Both frames hold the same point, so the bounds have zero extent and lie away from the
    // origin; the view still has to centre the bead and give it a finite size.
    ASSERT_TRUE(
        view.load(writeTemp("still.out", outputFile({3}, {{"1e-06 2e-06 3e-06"}, {"1e-06 2e-06 3e-06"}}))));
    view.ticks(3);
    const QImage image = view.picture();
    EXPECT_EQ(shown(image, 200, 200), 3);
    EXPECT_EQ(shown(image, 200 + 10, 200 - 10), 3);
    EXPECT_EQ(shown(image, 200 + 40, 200), 0);
    EXPECT_EQ(shown(image, 10, 10), 0);
}

TEST(ViewPicture, ANotANumberPointOrAnEmptyFirstFrameDoesNotHideTheModel) {
    ViewProbe view;
    view.showExposed();
    ASSERT_TRUE(view.load(writeTemp(
        "nan.out",
        outputFile({1, 2, 3},
                   {{}, {"nan nan nan", "-2e-08 0 0", "2e-08 0 0"}, {"0 0 0", "-2e-08 0 0", "2e-08 0 0"}}))));
    // Three ticks bring the time from -1 to 2, and the two further down bring it to 4, which is
    // frame 1 of three.
    view.ticks(3);
    ASSERT_EQ(view.currentFrame, 2);
    const QImage image = view.picture();
    EXPECT_EQ(shown(image, 200, 200), 1);
    // Beads 182 pixels to each side mean bounds 4e-08 m wide, so neither the empty frame nor the
    // nan point has spoiled them.
    EXPECT_EQ(shown(image, 200 - 182, 200), 2);
    EXPECT_EQ(shown(image, 200 + 182, 200), 3);
    view.ticks(2);
    ASSERT_EQ(view.currentFrame, 1);
    const QImage withNan = view.picture();
    EXPECT_EQ(shown(withNan, 200 - 182, 200), 2);
    EXPECT_EQ(shown(withNan, 200 + 182, 200), 3);
}

TEST(ViewLoad, ASuccessfulLoadKeepsPlaybackAndViewAndShowsAFrameOfTheNewFile) {
    ViewProbe view;
    view.showExposed();
    ASSERT_TRUE(view.load(threeBeads));
    view.ticks(3);
    ASSERT_EQ(view.currentFrame, 2);
    view.key(Qt::Key_Up);
    view.key(Qt::Key_3);
    view.setXRotation(100);
    view.setYRotationSpeed(8);
    const QVector<bool> shownGroups = {true, true, false, true, true};

    // Four frames: frame 2 exists, and playback goes on from where it was.
    ASSERT_TRUE(
        view.load(writeTemp("four.out", outputFile({1}, {{"0 0 0"}, {"0 0 0"}, {"0 0 0"}, {"0 0 0"}}))));
    EXPECT_EQ(view.currentFrame, 2);
    EXPECT_EQ(view.timePos, 2.0);
    EXPECT_EQ(view.playSpeed, 1.25);
    EXPECT_EQ(view.visible, shownGroups);
    EXPECT_EQ(view.xRot, 100);
    // The time goes from 2 to 2 + 1.25 = 3.25, which rounds down to frame 3.
    EXPECT_EQ(view.ticks(1), std::vector<int>{3});
    EXPECT_EQ(view.yRot, 8);

    // One frame, which is never ticked: index 3 would name no frame, so the load shows the last.
    ASSERT_TRUE(view.load(writeTemp("single.out", outputFile({5}, {{"0 0 0", "1e-08 0 0"}}))));
    EXPECT_EQ(view.currentFrame, 0);
    EXPECT_EQ(view.timePos, 3.25);
    EXPECT_EQ(view.playSpeed, 1.25);
    EXPECT_EQ(view.visible, shownGroups);
    const QImage image = view.picture();
    EXPECT_EQ(shown(image, 200 - 91 * 2, 200), 5);
    EXPECT_EQ(view.output.frames.size(), 1);
    EXPECT_EQ(view.ticks(1), std::vector<int>{0});
    EXPECT_EQ(view.timePos, 3.25);
}

TEST(ViewLoad, AFailedLoadLeavesThePreviousFileOnScreen) {
    ViewProbe view;
    view.showExposed();
    ASSERT_TRUE(view.load(threeBeads));
    view.ticks(2);
    const QImage before = view.picture();
    QSignalSpy names(&view, &MyGLWidget::fileNameChanged), texts(&view, &MyGLWidget::metaInfoChanged);
    // Ends with a Time line that no point follows, and such a file is refused. An empty frame
    // followed by another one is accepted, as the test with the empty first frame shows.
    const std::string truncated = outputFile({1, 1}, {{"0 0 0", "1e-08 0 0"}}) + "\nTime 1\n";
    for (const QString& bad : {writeTemp("truncated.out", truncated), writeTemp("empty.out", ""),
                               QString::fromStdString(testutil::tempDir() + "/missing.out")}) {
        EXPECT_FALSE(view.load(bad));
        // A failed load must leave the frames, colours, bounds and current frame as they were, so
        // the view may take over new data only once reading has succeeded.
        EXPECT_EQ(view.output.frames.size(), 3);
        EXPECT_EQ(view.output.massColors.size(), 3);
        EXPECT_EQ(view.output.maxX, 4e-08);
        EXPECT_EQ(view.currentFrame, 1);
        EXPECT_EQ(view.picture(), before);
    }
    EXPECT_EQ(names.count(), 0);
    EXPECT_EQ(texts.count(), 0);
}

TEST(ViewLoad, TheLoadSlotAsksForAFileAndWarnsWhenItCannotBeRead) {
    ViewProbe view;
    view.showExposed();
    QSignalSpy names(&view, &MyGLWidget::fileNameChanged);
    QString caption, filter;
    onModal(
        [&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            caption = dialog->windowTitle();
            filter = dialog->nameFilters().join(";;");
            dialog->reject();
        },
        [&] { view.loadSimulationOutput(); });
    EXPECT_EQ(caption, QStringLiteral("Open Simulation File"));
    EXPECT_EQ(filter, QStringLiteral("Simulation output files (*.out *.txt)"));
    EXPECT_EQ(names.count(), 0);

    const QString bad = writeTemp("bad.out", "meta x\n");
    QString title, text;
    onModals({[&](QWidget* modal) {
                  auto* dialog = qobject_cast<QFileDialog*>(modal);
                  ASSERT_NE(dialog, nullptr);
                  // Typed into the name field and confirmed, as a person would.
                  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
                  // fileNameEdit is the object name Qt gives the field in its own dialog; a native
                  // system dialog has no such child, and the lookup would give null.
                  ASSERT_NE(name, nullptr);
                  // A person types into the field once the dialog holds the keyboard focus; before
                  // that, the dialog replaces a typed path that names a file with the file's bare
                  // name. On a loaded machine the activation arrives well after the dialog opens.
                  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog, 30000));
                  ASSERT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }, 30000));
                  QTest::keyClicks(name, bad);
                  QTest::keyClick(name, Qt::Key_Return);
              },
              [&](QWidget* modal) {
                  auto* box = qobject_cast<QMessageBox*>(modal);
                  ASSERT_NE(box, nullptr);
                  title = box->windowTitle();
                  text = box->text();
                  EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
                  box->accept();
              }},
             [&] {
                 testing::internal::CaptureStdout();
                 view.loadSimulationOutput();
                 testing::internal::GetCapturedStdout();
             });
    EXPECT_EQ(title, QStringLiteral("Failure"));
    EXPECT_EQ(text, QStringLiteral("Could not load ") + bad);
    EXPECT_EQ(names.count(), 0);
}

TEST(Window, FormHoldsTheControlsAndConnectsThemToTheView) {
    zantroView window;
    EXPECT_EQ(window.objectName(), QStringLiteral("zantroView"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("zantroView"));
    EXPECT_EQ(window.size(), QSize(780, 513));
    auto* label = window.findChild<QLabel*>("label");
    auto* version = window.findChild<QLabel*>("label_3");
    auto* speedLabel = window.findChild<QLabel*>("label_2");
    auto* button = window.findChild<QPushButton*>("pushButton");
    auto* browser = window.findChild<QTextBrowser*>("textBrowser");
    auto* spin = window.findChild<QSpinBox*>("spinBox");
    auto* view = window.findChild<MyGLWidget*>("widget");
    // findChild gives null when no child has both the name and the type, so this check has to come
    // before the pointers are used.
    ASSERT_TRUE(label && version && speedLabel && button && browser && spin && view);
    EXPECT_EQ(label->text(), QString());
    EXPECT_EQ(browser->toPlainText(), QString());
    EXPECT_EQ(button->text(), QStringLiteral("Load Simulation Output File"));
    EXPECT_EQ(speedLabel->text(), QStringLiteral("Rotation speed:"));
    EXPECT_EQ(version->text(), QStringLiteral("Version: Unknown"));
    EXPECT_EQ(spin->minimum(), 0);
    EXPECT_EQ(spin->maximum(), 30);
    EXPECT_EQ(spin->value(), 0);
    EXPECT_EQ(view->sizePolicy().horizontalStretch(), 1);
    EXPECT_EQ(view->sizePolicy().verticalStretch(), 1);
    EXPECT_EQ(view->sizeHint(), QSize(400, 400));
    EXPECT_EQ(view->minimumSizeHint(), QSize(300, 300));
    EXPECT_EQ(view->focusPolicy(), Qt::StrongFocus);

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    EXPECT_EQ(version->text(), QStringLiteral("Version: 1.2.0"));

    // The spin box sets the speed; the rotation signals reach no control: their angles 14, 21 and
    // 3 differ from everything the controls show.
    spin->setValue(7);
    QSignalSpy turned(view, &MyGLWidget::yRotationChanged);
    // The view's timer is not stopped here, but it can fire only while events are processed, and
    // none are between attaching the spy and reading its count. So exactly these two ticks turn
    // the model, by 7 each to 14.
    QMetaObject::invokeMethod(view, "playTime");
    QMetaObject::invokeMethod(view, "playTime");
    ASSERT_EQ(turned.count(), 2);
    EXPECT_EQ(turned.at(1).at(0).toInt(), 14);
    view->setXRotation(21);
    view->setZRotation(3);
    EXPECT_EQ(spin->value(), 7);
    EXPECT_EQ(label->text(), QString());
    EXPECT_EQ(version->text(), QStringLiteral("Version: 1.2.0"));
    EXPECT_EQ(browser->toPlainText(), QString());

    testing::internal::CaptureStdout();
    ASSERT_TRUE(view->readSimulationOutput(threeBeads));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(label->text(), threeBeads);
    EXPECT_EQ(browser->toPlainText(),
              QStringLiteral("collision_scheme 1\ntemperature_Celsius 25\n\n3 masses\n3 times\n\n"
                             "Bounds (um): -0.04,-0.02,0 - 0.04,0.02,0\n"));

    // The load starts when the button goes down, before any release.
    QString caption;
    onModal(
        [&](QWidget* modal) {
            caption = modal->windowTitle();
            qobject_cast<QDialog*>(modal)->reject();
        },
        [&] { QTest::mousePress(button, Qt::LeftButton); });
    EXPECT_EQ(caption, QStringLiteral("Open Simulation File"));
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_EQ(label->text(), threeBeads);
}

}  // namespace

// GoogleTest goes first to take its own flags out of argv before Qt reads it. The application
// object must exist before the tests run, since they create widgets, and it lives until they are
// done.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
