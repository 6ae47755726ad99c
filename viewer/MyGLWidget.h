// The viewer's 3-D view: draws the current frame of the loaded output file as lit spheres,
// plays the frames back on a 50 ms timer and turns keys and mouse drags into rotation, frame
// stepping, play speed and colour-group visibility.
#pragma once

#include <QColor>
#include <QGLWidget>
#include <QPoint>
#include <QString>
#include <QVector>

#include "simulationOutput.h"

class QTimer;

class MyGLWidget : public QGLWidget {
    Q_OBJECT

  public:
    explicit MyGLWidget(QWidget* parent = nullptr);
    ~MyGLWidget() override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Reads fileName; on success it replaces the loaded file, keeps the playback position, the
    // current frame (moved to the last frame when the new file has fewer), the angles, speeds and
    // visibility, draws at once and sends fileNameChanged and metaInfoChanged. On failure nothing
    // changes.
    bool readSimulationOutput(const QString& fileName);

  signals:
    void fileNameChanged(QString s);
    void metaInfoChanged(QString s);
    void versionChanged(QString s);
    void xRotationChanged(int angle);
    void yRotationChanged(int angle);
    void zRotationChanged(int angle);

  public slots:
    void loadSimulationOutput();
    void setYRotationSpeed(int speed);
    void setXRotation(int angle);
    void setYRotation(int angle);
    void setZRotation(int angle);
    void playTime();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;

    SimulationOutput output;  // the loaded file

    // Angles in sixteenths of a degree, 0 to 5760 inclusive.
    int xRot = 0, yRot = 0, zRot = 0;
    int ySpeed = 0;  // y rotation added per tick, sixteenths of a degree
    QPoint lastPos;  // pointer at the last press or move, widget coordinates
    QColor clearColor;
    QVector<QColor> palette;  // colour groups; colour c belongs to group (c - 1) mod size
    QVector<bool> visible;    // one show flag per palette entry
    int currentFrame = 0;     // index in output.frames of the frame drawn
    double timePos = -1.0;    // playback position, frames
    double playSpeed = 1.0;   // frames advanced per tick
    QTimer* timer = nullptr;
};
