/*
 * Drives the OpenGL view from shared state: the loaded run, the frame index, the playback
 * position, three angles and the visibility flags. Timer ticks, keys, mouse drags and slots change
 * that state, and updateGL then has paintGL redraw the scene from it. Only the timer tick turns
 * the playback position into a frame index, so a key that steps the position shows its effect at
 * the next tick. Qt calls initializeGL before the first resizeGL and paintGL, and paintGL relies
 * on the matrix mode resizeGL leaves selected.
 */
#include "MyGLWidget.h"

#include <GL/glu.h>

#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

const int fullTurn = 5760;       // sixteenths of a degree
const double beadRadius = 6e-9;  // drawn sphere radius, metres
// Box edge used when every point sits at one place, so a lone still bead shows as a ball.
const double loneExtent = 20 * beadRadius;

// Wraps by whole turns into 0 to 5760. Both ends stay as they are, so 5760 does not become 0; -8
// becomes 5752 and 5768 becomes 8.
int normalizedAngle(int angle) {
    while (angle < 0)
        angle += fullTurn;
    while (angle > fullTurn)
        angle -= fullTurn;
    return angle;
}

}  // namespace

MyGLWidget::MyGLWidget(QWidget* parent) : QGLWidget(QGLFormat(QGL::SampleBuffers), parent) {
    palette << QColor(255, 128, 128) << QColor(128, 128, 255) << QColor(128, 255, 128)
            << QColor(255, 128, 255) << QColor(255, 255, 255);
    visible.fill(true, palette.size());
    clearColor = QColor(50, 50, 75);
    computeBounds(output);
    setFocusPolicy(Qt::StrongFocus);

    timer = new QTimer(this);
    connect(timer, SIGNAL(timeout()), this, SLOT(playTime()));
    timer->start(50);
}

MyGLWidget::~MyGLWidget() = default;

QSize MyGLWidget::sizeHint() const {
    return QSize(400, 400);
}

QSize MyGLWidget::minimumSizeHint() const {
    return QSize(300, 300);
}

void MyGLWidget::loadSimulationOutput() {
    const QString fileName = QFileDialog::getOpenFileName(this, tr("Open Simulation File"), QString(),
                                                          tr("Simulation output files (*.out *.txt)"));
    if (!fileName.isEmpty() && !readSimulationOutput(fileName))
        QMessageBox::warning(this, tr("Failure"), tr("Could not load ") + fileName);
    updateGL();
}

bool MyGLWidget::readSimulationOutput(const QString& fileName) {
    if (!readSimulationOutputFile(fileName, output)) return false;
    // Playback goes on where it was; an index beyond the new frames shows their last one.
    // With no frames nothing is drawn, whatever the index.
    if (currentFrame >= output.frames.size() && !output.frames.isEmpty())
        currentFrame = output.frames.size() - 1;
    emit fileNameChanged(fileName);
    emit metaInfoChanged(output.metaInfo);
    updateGL();
    return true;
}

void MyGLWidget::setYRotationSpeed(int speed) {
    ySpeed = speed;
}

void MyGLWidget::setXRotation(int angle) {
    angle = normalizedAngle(angle);
    // The equality test ends a loop of signals between this setter and a control that mirrors the
    // angle.
    if (angle == xRot) return;
    xRot = angle;
    emit xRotationChanged(angle);
    updateGL();
}

void MyGLWidget::setYRotation(int angle) {
    angle = normalizedAngle(angle);
    if (angle == yRot) return;
    yRot = angle;
    emit yRotationChanged(angle);
    updateGL();
}

void MyGLWidget::setZRotation(int angle) {
    angle = normalizedAngle(angle);
    if (angle == zRot) return;
    zRot = angle;
    emit zRotationChanged(angle);
    updateGL();
}

void MyGLWidget::playTime() {
    const int n = output.frames.size();
    if (n > 1) {
        // From the initial -1 at speed 1, the first step lands on frame 0. With 4 frames, 3.5 + 1
        // wraps to 0.5, frame 0, and 0 - 0.25 wraps to 3.75, frame 3.
        timePos += playSpeed;
        while (timePos >= n)
            timePos -= n;
        while (timePos < 0)
            timePos += n;
        // Adding n to a tiny negative position can round to n itself; the remainder then gives
        // frame 0 instead of an index past the end.
        currentFrame = static_cast<int>(timePos) % n;
        updateGL();
    }
    setYRotation(yRot + ySpeed);
}

void MyGLWidget::mousePressEvent(QMouseEvent* event) {
    lastPos = event->pos();
}

void MyGLWidget::mouseMoveEvent(QMouseEvent* event) {
    const int dx = event->x() - lastPos.x();
    const int dy = event->y() - lastPos.y();
    if (event->buttons() & Qt::LeftButton) {
        // Eight sixteenths make half a degree per pixel, so a 10-pixel drag turns the model 5
        // degrees.
        setXRotation(xRot + 8 * dy);
        setYRotation(yRot + 8 * dx);
    } else if (event->buttons() & Qt::RightButton) {
        setXRotation(xRot + 8 * dy);
        setZRotation(zRot + 8 * dx);
    }
    lastPos = event->pos();
}

void MyGLWidget::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_1:
        case Qt::Key_2:
        case Qt::Key_3:
        case Qt::Key_4:
        case Qt::Key_5: {
            // Keys 1 to 5 have consecutive codes, giving 0 to 4, so the palette needs at least
            // five entries.
            const int group = event->key() - Qt::Key_1;
            visible[group] = !visible[group];
            break;
        }
        case Qt::Key_Left:
            timePos -= 1;
            playSpeed = 0;
            break;
        case Qt::Key_Right:
            timePos += 1;
            playSpeed = 0;
            break;
        // A quarter frame per tick is 5 frames a second at 20 ticks a second; below zero the run
        // plays backwards.
        case Qt::Key_Up: playSpeed += 0.25; break;
        case Qt::Key_Down: playSpeed -= 0.25; break;
        default:
            std::printf("XXX Unrecognized key\n");
            event->ignore();
            return;
    }
    event->accept();
    updateGL();
}

void MyGLWidget::initializeGL() {
    qglClearColor(clearColor);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    // Set once with the identity model-view matrix: the light stays fixed to the viewer.
    static const GLfloat lightPosition[4] = {0.5f, 5.0f, 7.0f, 1.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, lightPosition);
    // The drawing scales the model, so normals need renormalising.
    glEnable(GL_NORMALIZE);
    // Sent here because a signal from the constructor would come before anyone could connect to
    // it.
    emit versionChanged(QStringLiteral("Version: 1.2.0"));
}

void MyGLWidget::resizeGL(int width, int height) {
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The shorter side spans one unit. An empty widget still gets a valid projection, since
    // glOrtho refuses equal bounds.
    const int w = std::max(width, 1);
    const int h = std::max(height, 1);
    const double side = std::min(w, h);
    // An 800 by 400 widget gets x from -1 to 1 and y from -0.5 to 0.5. The model's centre sits at
    // depth 10, inside the 4 to 15 range.
    glOrtho(-0.5 * w / side, 0.5 * w / side, -0.5 * h / side, 0.5 * h / side, 4.0, 15.0);
    glMatrixMode(GL_MODELVIEW);
}

void MyGLWidget::paintGL() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -10.0f);

    // Scale and centre come from the bounds of the whole run, so playback neither zooms nor drifts.
    double extent =
        std::max({output.maxX - output.minX, output.maxY - output.minY, output.maxZ - output.minZ});
    // A lone bead gets the scale 1 / 1.32e-7, so its radius of 6e-9 draws as about 0.045 of the
    // shorter side.
    if (!(extent > 0)) extent = loneExtent;
    const double s = 1.0 / (extent * 1.1);
    // The last call acts on the points first: they are centred, turned about z, y and x, then
    // scaled and moved back.
    glScaled(s, s, s);
    glRotatef(xRot * 0.0625f, 1.0f, 0.0f, 0.0f);
    glRotatef(yRot * 0.0625f, 0.0f, 1.0f, 0.0f);
    glRotatef(zRot * 0.0625f, 0.0f, 0.0f, 1.0f);
    glTranslated(-0.5 * (output.minX + output.maxX), -0.5 * (output.minY + output.maxY),
                 -0.5 * (output.minZ + output.maxZ));

    if (currentFrame < 0 || currentFrame >= output.frames.size()) return;
    GLUquadric* quadric = gluNewQuadric();
    if (!quadric) return;
    gluQuadricDrawStyle(quadric, GLU_FILL);
    gluQuadricNormals(quadric, GLU_SMOOTH);
    gluQuadricOrientation(quadric, GLU_OUTSIDE);

    const QVector<FramePoint>& points = output.frames[currentFrame].points;
    const quint32 groups = static_cast<quint32>(palette.size());
    for (int i = 0; i < points.size(); ++i) {
        // A point without a colour line is drawn in the first group.
        const quint32 colour = i < output.massColors.size() ? output.massColors[i] : 1u;
        // Unsigned 0 - 1 is 4294967295, a multiple of 5, so the wrap to the first group holds for
        // five groups; with six, colour 0 would land at index 3.
        const quint32 group = (colour - 1u) % groups;  // colour 0 wraps to the first group
        if (!visible[group]) continue;
        const QColor& c = palette[group];
        const GLfloat diffuse[4] = {c.red() / 255.0f, c.green() / 255.0f, c.blue() / 255.0f, 1.0f};
        glMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
        glPushMatrix();
        glTranslated(points[i].x, points[i].y, points[i].z);
        gluSphere(quadric, beadRadius, 7, 7);
        glPopMatrix();
    }
    gluDeleteQuadric(quadric);
}
