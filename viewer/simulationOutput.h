// The viewer's reader of simulation output files and the data it keeps of one file.
#pragma once

#include <QString>
#include <QVector>

// One point line of a frame, metres.
struct FramePoint {
    double x = 0, y = 0, z = 0;
};

// One saved frame: the number on its "Time" line (seconds) and its points in file order.
struct TimeFrame {
    double time = 0;
    QVector<FramePoint> points;
};

// Everything the viewer keeps of a loaded file. Entry i of massColors belongs to point i of
// every frame. The bounds (metres) are the box of every finite point of every frame.
struct SimulationOutput {
    QString metaInfo;  // the meta lines without "meta ", the counts and the bounds line
    QVector<quint32> massColors;
    QVector<TimeFrame> frames;
    double minX = -1, maxX = 1, minY = -1, maxY = 1, minZ = -1, maxZ = 1;
};

// Reads the output file fileName. On success fills `output` completely (its previous
// contents are replaced) and returns true; on failure (the file cannot be opened, or it ends
// before its first frame or right after a "Time" line) leaves `output` as it was.
// Prints "Reading Time <t>" to standard output for every frame read.
bool readSimulationOutputFile(const QString& fileName, SimulationOutput& output);

// Sets the bounds of `output` to the box of all finite coordinates of all frames, starting
// from the first point whose three coordinates are finite; -1 to 1 on every axis when there
// is no such point.
void computeBounds(SimulationOutput& output);
