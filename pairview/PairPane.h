// TPairPane: the two sides of a pair painted row by row, only the rows in sight, over the line
// index (text) or by offset (binary, 16 bytes a row); TChangeMap: the marks of all differences
// beside the scroll bar. Both read only.
#pragma once

#include "pairview/PairDiff.h"
#include "platform/NativeString.h"

#include <QAbstractScrollArea>
#include <QFontMetricsF>
#include <QWidget>

#include <array>
#include <cstdint>
#include <string>

namespace pairview {

// One side of a pair as read: the file, what it holds and its lines.
struct TPairSideData {
    platform::NativeString Path; // empty: no file on this side
    TMappedFile File;
    bool Readable = false;
    bool IsFolder = false;
    TContentKind Kind;
    TLineIndex Index;
    std::uint64_t LongestLine = 0; // in characters (code units)
};

struct TPairData {
    std::array<TPairSideData, 2> Sides;
    bool Binary = false;
};

class TPairPane : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TPairPane(QWidget* parent = nullptr);

    // The data to paint, `shown` telling which sides have a column. The lines appear at once;
    // the marks come with SetAlignment or SetByteRuns.
    void SetData(const TPairData* pair, std::array<bool, 2> shown);
    // The index of the data is complete (the worker has built it): its lines may be painted.
    void ShowLines();
    void SetAlignment(TAlignment alignment);
    void SetByteRuns(TByteRuns runs);
    void ClearMarks();

    const TAlignment& Alignment() const { return alignment_; }
    const TByteRuns& ByteRuns() const { return runs_; }
    bool Marked() const { return marked_; }
    std::uint64_t RowCount() const;
    std::uint64_t TopRow() const;
    int VisibleRows() const;
    int RowHeight() const;
    // Shows `row` near the top, and marks difference `n` as the current one (-1 for none).
    void ShowRow(std::uint64_t row, std::int64_t current = -1);
    std::int64_t CurrentDifference() const { return current_; }
    // The first row of difference n (a hunk, or a differing run of bytes).
    std::uint64_t DifferenceRow(std::size_t n) const;
    std::size_t DifferenceCount() const;

    // The rows selected on one side (a click, a drag or Shift with a click), and their text.
    void SelectRows(int side, std::uint64_t first, std::uint64_t last);
    QString SelectedText() const;
    void CopySelection() const;

signals:
    void Scrolled();
    // The marks changed (new data, a diff's result, or none): what the change map shows.
    void MarksChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct TColumn {
        int Side = 0;
        int Left = 0, Width = 0, Gutter = 0;
    };
    std::vector<TColumn> Columns() const;
    int CharWidth() const;
    void UpdateScrollBars();
    std::int64_t LineOf(int side, std::uint64_t row) const;
    QString LineText(int side, std::uint64_t line, int firstChar, int chars, bool& whole) const;
    QString HexRow(int side, std::uint64_t row) const;
    struct TTextRow {
        std::uint64_t Number = 0;
        TRow Row;
        bool Inline = false; // Text and Change are set
        std::string Text[2];
        TInlineChange Change;
    };
    TTextRow TextRow(std::uint64_t row) const;
    // The font's measures for one paint.
    struct TMetrics {
        explicit TMetrics(const QFont& font);
        double Advance(const QString& text) const; // the width of `text` as painted
        QFontMetricsF Metrics;
        double Cell;     // the width of a character cell
        bool FixedPitch; // the font gives every character a cell
    };
    void PaintTextRow(QPainter& painter, const TColumn& column, const TTextRow& r, int y, const TMetrics& metrics) const;
    void PaintBinaryRow(QPainter& painter, const TColumn& column, std::uint64_t row, int y) const;
    std::uint64_t RowAtY(int y) const;
    int SideAtX(int x) const;

    const TPairData* data_ = nullptr;
    std::array<bool, 2> shown_{true, true};
    TAlignment alignment_;
    TByteRuns runs_;
    bool linesReady_ = false;
    bool marked_ = false;
    std::int64_t current_ = -1;
    int selSide_ = -1;
    std::uint64_t selAnchor_ = 0, selFirst_ = 0, selLast_ = 0;
};

// The differences of the whole pair in the height of the scroll bar; a click shows that part.
class TChangeMap : public QWidget {
    Q_OBJECT
public:
    TChangeMap(TPairPane& pane, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {14, 100}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct TMark {
        int Y = 0, Height = 0;
        QColor Colour;
    };
    // The marks of all differences at the present height, worked out again only when the marks or
    // the height change: a paint while scrolling does not go through every difference.
    const std::vector<TMark>& Marks();

    TPairPane& pane_;
    std::vector<TMark> marks_;
    int marksHeight_ = -1; // the height `marks_` was made for; -1: to be made
};

} // namespace pairview
