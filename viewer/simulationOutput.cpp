#include "simulationOutput.h"

#include <locale.h>

#include <QCoreApplication>
#include <QFile>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// One line at a time into a fixed buffer: a longer line arrives as several lines. At the end
// of the file `next` returns false and the buffer keeps the line read last.
class LineReader {
  public:
    explicit LineReader(std::FILE* file) : file_(file) { line_[0] = '\0'; }
    bool next() { return std::fgets(line_, sizeof line_, file_) != nullptr; }
    const char* line() const { return line_; }
    bool startsWith(const char* prefix) const {
        return std::strncmp(line_, prefix, std::strlen(prefix)) == 0;
    }

  private:
    std::FILE* file_;
    char line_[4096];
};

// Numbers in the file always use a decimal point, but QApplication sets the user's locale at
// start-up; scanning and printing run under the "C" numeric locale of this thread instead.
class CNumericScope {
  public:
    CNumericScope() {
        locale_t base = duplocale(LC_GLOBAL_LOCALE);
        if (!base) return;
        c_ = newlocale(LC_NUMERIC_MASK, "C", base);
        if (!c_) {
            freelocale(base);
            return;
        }
        previous_ = uselocale(c_);
    }
    ~CNumericScope() {
        if (!c_) return;
        uselocale(previous_);
        freelocale(c_);
    }
    CNumericScope(const CNumericScope&) = delete;
    CNumericScope& operator=(const CNumericScope&) = delete;

  private:
    locale_t c_ = nullptr;
    locale_t previous_ = LC_GLOBAL_LOCALE;
};

class FileCloser {
  public:
    explicit FileCloser(std::FILE* file) : file_(file) {}
    ~FileCloser() { std::fclose(file_); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

  private:
    std::FILE* file_;
};

QString tr(const char* text) {
    return QCoreApplication::translate("MyGLWidget", text);
}

QString micrometres(double metres) {
    return QString::number(metres * 1e6, 'g', 6);
}

// Reads the file behind `in` into `file`; false when the file ends too early.
bool readLines(LineReader& in, SimulationOutput& file) {
    // Leading meta lines, kept without their first five characters ("meta" and a separator).
    if (!in.next()) return false;
    while (in.startsWith("meta")) {
        if (std::strlen(in.line()) > 5) file.metaInfo += QString::fromLatin1(in.line() + 5);
        if (!in.next()) return false;
    }
    // The structure block is skipped unread up to its closing line, then up to the colours.
    while (!in.startsWith("}"))
        if (!in.next()) return false;
    while (!in.startsWith("MassColors"))
        if (!in.next()) return false;

    // Colours, unsigned; the first line that is not a number ends the list and is discarded.
    if (!in.next()) return false;
    unsigned colour = 0;
    while (std::sscanf(in.line(), "%u", &colour) == 1) {
        file.massColors.append(colour);
        if (!in.next()) return false;
    }

    // Frames: a "Time" line, point lines up to the first line that is not three numbers, and
    // that line discarded, so the next frame's "Time" line follows.
    if (!in.next()) return false;
    double time = 0;
    while (std::sscanf(in.line(), "Time %lg", &time) == 1) {
        std::printf("Reading Time %lg\n", time);
        file.frames.append(TimeFrame{time, {}});
        if (!in.next()) return false;
        QVector<FramePoint>& points = file.frames.last().points;
        FramePoint p;
        while (std::sscanf(in.line(), "%lg %lg %lg", &p.x, &p.y, &p.z) == 3) {
            points.append(p);
            if (!in.next()) break;
        }
        // At the end of the file the line read last stays current and ends the loop.
        in.next();
    }
    return true;
}

}  // namespace

bool readSimulationOutputFile(const QString& fileName, SimulationOutput& output) {
    std::FILE* handle = std::fopen(QFile::encodeName(fileName).constData(), "r");
    if (!handle) return false;
    FileCloser closer(handle);
    CNumericScope numbers;
    LineReader in(handle);

    SimulationOutput file;
    if (!readLines(in, file)) return false;
    computeBounds(file);

    file.metaInfo += QStringLiteral("\n");
    file.metaInfo += QString::number(file.massColors.size()) + tr(" masses\n");
    file.metaInfo += QString::number(file.frames.size()) + tr(" times\n");
    file.metaInfo += QStringLiteral("\n");
    file.metaInfo += tr("Bounds (um): ") + micrometres(file.minX) + "," + micrometres(file.minY) + "," +
                     micrometres(file.minZ) + " - " + micrometres(file.maxX) + "," + micrometres(file.maxY) +
                     "," + micrometres(file.maxZ) + "\n";
    output = std::move(file);
    return true;
}

void computeBounds(SimulationOutput& output) {
    // A coordinate that is not finite (a bead that blew up, a NaN) never widens the box: it
    // would hide the model behind an infinite or undefined scale.
    bool started = false;
    double lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
    for (const TimeFrame& frame : output.frames) {
        for (const FramePoint& p : frame.points) {
            const double c[3] = {p.x, p.y, p.z};
            if (!started) {
                if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) continue;
                for (int k = 0; k < 3; ++k)
                    lo[k] = hi[k] = c[k];
                started = true;
            }
            for (int k = 0; k < 3; ++k) {
                if (!std::isfinite(c[k])) continue;
                if (lo[k] > c[k]) lo[k] = c[k];
                if (hi[k] < c[k]) hi[k] = c[k];
            }
        }
    }
    output.minX = lo[0];
    output.minY = lo[1];
    output.minZ = lo[2];
    output.maxX = hi[0];
    output.maxY = hi[1];
    output.maxZ = hi[2];
}
