/*
 * Paints two files side by side as rows of text or of hexadecimal bytes, and draws a narrow map of
 * their differences. SetData brings in the files, ShowLines follows once a text pair's line index
 * is built, and SetAlignment or SetByteRuns adds the result of the comparison. The scroll bars
 * hold the position, in rows and in characters, and painting, hit testing and selection all start
 * from their values. Each change of the marks resets the current difference, updates the scroll
 * ranges and emits MarksChanged, on which the map drops its cached marks. The file data is
 * borrowed, so it must stay alive while the pane points to it.
 */
#include "pairview/PairPane.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace pairview {

namespace {

constexpr int kBytesPerRow = 16;
constexpr int kPadding = 4;
// Lines longer than this are painted from a window of their bytes, without in-line marks.
constexpr std::uint64_t kWholeLineLimit = 64 * 1024;

QColor RowColour(TRowKind kind, bool present) {
    if (!present) return {236, 236, 236};
    switch (kind) {
    // An invalid colour tells PaintTextRow to fill nothing, which leaves the viewport's own
    // background.
    case TRowKind::Same: return {};
    case TRowKind::Changed: return {255, 244, 190};
    case TRowKind::Removed: return {255, 218, 218};
    case TRowKind::Added: return {214, 245, 214};
    }
    return {};
}

QColor StrongColour(TRowKind kind) {
    switch (kind) {
    case TRowKind::Removed: return {240, 160, 160};
    case TRowKind::Added: return {150, 220, 150};
    default: return {245, 200, 90};
    }
}

// Tabs as four blanks, control characters as visible symbols: one character each for the rest.
QString Printable(QString text) {
    for (QChar& c : text) {
        // Tabs are below 0x20 too, so they are passed over here and widened after the loop;
        // otherwise they would turn into symbols. A carriage return, 0x0D, becomes U+240D.
        if (c == QLatin1Char('\t')) continue;
        if (c.unicode() < 0x20) c = QChar(0x2400 + c.unicode());
    }
    return text.replace(QLatin1Char('\t'), QLatin1String("    "));
}

bool IsUtf16(TEncoding e) { return e == TEncoding::Utf16LE || e == TEncoding::Utf16BE; }

} // namespace

TPairPane::TPairPane(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("PairPane"));
    setFocusPolicy(Qt::StrongFocus);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    setFont(font);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(1);
    // The horizontal bar counts characters and the vertical one rows, so one step moves four
    // characters sideways or a single row.
    horizontalScrollBar()->setSingleStep(4);
}

// A null pair empties the pane. The pointer, the shown sides and linesReady_ must be set before
// ClearMarks, which derives the alignment and the scroll ranges from them.
void TPairPane::SetData(const TPairData* pair, std::array<bool, 2> shown) {
    data_ = pair;
    shown_ = shown;
    linesReady_ = pair && pair->Binary; // bytes need no index
    ClearMarks();
    selSide_ = -1;
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
}

void TPairPane::ShowLines() {
    linesReady_ = true;
    ClearMarks();
}

// Puts an alignment without hunks in place, sized by the line counts, so that text can be read
// before the comparison is done. Until the index is ready both counts are 0, because the index may
// still be under construction.
void TPairPane::ClearMarks() {
    const auto lines = [this](int side) -> std::uint64_t {
        return data_ && linesReady_ ? data_->Sides[static_cast<std::size_t>(side)].Index.LineCount() : 0;
    };
    alignment_ = TAlignment(lines(0), lines(1), {});
    runs_ = {};
    marked_ = false;
    current_ = -1;
    UpdateScrollBars();
    viewport()->update();
    emit MarksChanged();
}

void TPairPane::SetAlignment(TAlignment alignment) {
    alignment_ = std::move(alignment);
    marked_ = true;
    // The number of the current difference refers to the former list and means nothing in the new
    // one.
    current_ = -1;
    UpdateScrollBars();
    viewport()->update();
    emit MarksChanged();
}

void TPairPane::SetByteRuns(TByteRuns runs) {
    runs_ = std::move(runs);
    marked_ = true;
    current_ = -1;
    UpdateScrollBars();
    viewport()->update();
    emit MarksChanged();
}

std::uint64_t TPairPane::RowCount() const {
    if (!data_) return 0;
    if (data_->Binary) {
        std::uint64_t size = 0;
        for (int s = 0; s < 2; ++s)
            if (shown_[static_cast<std::size_t>(s)]) size = std::max(size, data_->Sides[static_cast<std::size_t>(s)].File.Size());
        // Rounded up so that a partly filled last row counts: 17 bytes give (17 + 15) / 16 = 2
        // rows, and an empty file gives none.
        return (size + kBytesPerRow - 1) / kBytesPerRow;
    }
    return alignment_.RowCount();
}

int TPairPane::RowHeight() const { return fontMetrics().height(); }
// At least 1, because the width is used as a divisor when visible characters are counted.
int TPairPane::CharWidth() const { return std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('0'))); }
// Counts full rows only; paintEvent adds the row cut off at the bottom edge. The minimum of 1
// keeps the page step usable in a very low window.
int TPairPane::VisibleRows() const { return std::max(1, viewport()->height() / RowHeight()); }
std::uint64_t TPairPane::TopRow() const { return static_cast<std::uint64_t>(verticalScrollBar()->value()); }

std::size_t TPairPane::DifferenceCount() const {
    if (!marked_) return 0;
    return data_ && data_->Binary ? runs_.Runs.size() : alignment_.HunkCount();
}

// The caller must keep n below DifferenceCount, since the runs are indexed without a check. A run
// of bytes at offset 40 lies in row 40 / 16 = 2.
std::uint64_t TPairPane::DifferenceRow(std::size_t n) const {
    return data_ && data_->Binary ? runs_.Runs[n].Offset / kBytesPerRow : alignment_.HunkRow(n);
}

// The value of current is stored unchecked, and paintEvent compares it with DifferenceCount before
// use. With 40 rows in sight, row 100 puts row 97 at the top; with 8 in sight the context shrinks
// to 2 rows and the top is row 98.
void TPairPane::ShowRow(std::uint64_t row, std::int64_t current) {
    current_ = current;
    // A few rows of what comes before stay in sight above the difference.
    const std::uint64_t context = static_cast<std::uint64_t>(std::min(3, VisibleRows() / 4));
    verticalScrollBar()->setValue(static_cast<int>(row > context ? row - context : 0));
    viewport()->update();
}

std::vector<TPairPane::TColumn> TPairPane::Columns() const {
    std::vector<TColumn> columns;
    for (int s = 0; s < 2; ++s)
        if (shown_[static_cast<std::size_t>(s)]) columns.push_back({s, 0, 0, 0});
    if (columns.empty()) return columns;
    const int w = viewport()->width();
    const int n = static_cast<int>(columns.size());
    // Two pixels between columns are left for the separator: a viewport of 802 pixels gives two
    // columns of 400, starting at 0 and 402.
    const int each = (w - (n - 1) * 2) / n;
    std::uint64_t lines = 1;
    if (data_ && linesReady_)
        for (const auto& side : data_->Sides) lines = std::max<std::uint64_t>(lines, side.Index.LineCount());
    int digits = 1;
    for (std::uint64_t v = lines; v >= 10; v /= 10) ++digits;
    for (int i = 0; i < n; ++i) {
        columns[static_cast<std::size_t>(i)].Left = i * (each + 2);
        columns[static_cast<std::size_t>(i)].Width = each;
        columns[static_cast<std::size_t>(i)].Gutter = data_ && data_->Binary ? 0 : digits * CharWidth() + 2 * kPadding;
    }
    return columns;
}

void TPairPane::UpdateScrollBars() {
    const std::uint64_t rows = RowCount();
    const int visible = VisibleRows();
    // The last page stays full: 100 rows with 30 in sight scroll to row 70 at most. Scroll bars
    // take an int, hence the cap on both ranges.
    const auto maxRow = rows > static_cast<std::uint64_t>(visible) ? rows - static_cast<std::uint64_t>(visible) : 0;
    verticalScrollBar()->setRange(0, static_cast<int>(std::min<std::uint64_t>(maxRow, INT32_MAX)));
    verticalScrollBar()->setPageStep(visible);
    // The longest line, or a row of bytes: offset, 16 in hexadecimal, 16 characters.
    std::uint64_t longest = data_ && data_->Binary ? 10 + kBytesPerRow * 3 + 2 + kBytesPerRow : 0;
    if (data_ && !data_->Binary && linesReady_)
        for (const auto& side : data_->Sides) longest = std::max(longest, side.LongestLine);
    const auto columns = Columns();
    // All columns have the same width and gutter, so the first one stands for both.
    const int textWidth = columns.empty() ? 0 : columns.front().Width - columns.front().Gutter - 2 * kPadding;
    const int visibleChars = std::max(1, textWidth / CharWidth());
    // Four spare characters follow the end of the longest line: 120 characters with 80 in sight
    // give a maximum of 44. If everything fits, there is nothing to scroll.
    const std::uint64_t maxChar = longest > static_cast<std::uint64_t>(visibleChars) ? longest - static_cast<std::uint64_t>(visibleChars) + 4 : 0;
    horizontalScrollBar()->setRange(0, static_cast<int>(std::min<std::uint64_t>(maxChar, INT32_MAX)));
    horizontalScrollBar()->setPageStep(visibleChars);
}

std::int64_t TPairPane::LineOf(int side, std::uint64_t row) const {
    if (!data_) return -1;
    const TRow r = alignment_.RowAt(row);
    return side == 0 ? r.Left : r.Right;
}

// Characters [firstChar, firstChar + chars) of a line for painting; `whole` tells whether the text
// is the whole line (short lines), so that character positions are the line's own.
QString TPairPane::LineText(int side, std::uint64_t line, int firstChar, int chars, bool& whole) const {
    const TPairSideData& d = data_->Sides[static_cast<std::size_t>(side)];
    const std::uint64_t length = d.Index.ContentLength(static_cast<std::size_t>(line));
    whole = length <= kWholeLineLimit;
    // The whole line is returned whatever firstChar is, and the caller cuts off the scrolled part.
    if (whole) {
        return Printable(QString::fromStdString(LineUtf8(d.File.Bytes(), d.Index, d.Kind.Encoding, static_cast<std::size_t>(line))));
    }
    // A very long line: only a window of its bytes, from the scroll position on.
    const std::uint64_t unit = IsUtf16(d.Kind.Encoding) ? 2 : 1;
    const std::uint64_t start = d.Index.Start(static_cast<std::size_t>(line));
    // The scroll position is taken as one code unit per character, so in UTF-8 text with multibyte
    // characters the window is only approximate. In UTF-16 the offset stays even, which keeps the
    // byte pairs together. Past the end of the line the window is empty.
    std::uint64_t from = std::min(length, static_cast<std::uint64_t>(firstChar) * unit);
    // A UTF-8 character has at most 4 bytes, so this is enough to fill the column: for 100
    // characters, 108 * 4 = 432 bytes are read, however long the line is.
    const std::uint64_t take = std::min(length - from, static_cast<std::uint64_t>(chars + 8) * 4 * unit);
    const std::string_view bytes = d.File.Bytes().substr(static_cast<std::size_t>(start + from), static_cast<std::size_t>(take));
    QString text;
    switch (d.Kind.Encoding) {
    case TEncoding::Utf16LE:
    case TEncoding::Utf16BE: {
        QString units(static_cast<qsizetype>(bytes.size() / 2), QChar());
        // Bytes are joined in pairs by hand, in the order the encoding asks for; an odd byte at
        // the end is left out.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
            units[static_cast<qsizetype>(i / 2)] =
                QChar(static_cast<char16_t>(d.Kind.Encoding == TEncoding::Utf16LE ? (a | (b << 8)) : ((a << 8) | b)));
        }
        text = units;
        break;
    }
    case TEncoding::Windows1252: text = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())); break;
    default: text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())); break;
    }
    return Printable(text.left(chars + 8));
}

// Cell is measured with Metrics, so Metrics must stay declared before it in the class: members are
// initialised in order of declaration.
TPairPane::TMetrics::TMetrics(const QFont& font)
    : Metrics(font), Cell(Metrics.horizontalAdvance(QLatin1Char('0'))), FixedPitch(QFontInfo(font).fixedPitch()) {}

double TPairPane::TMetrics::Advance(const QString& text) const {
    // In a fixed font printable ASCII is one cell a character: no layout needed for it.
    if (!FixedPitch) return Metrics.horizontalAdvance(text);
    // One character outside printable ASCII may be wider or narrower than a cell, so then the
    // whole text is measured. Otherwise 10 characters in cells of 7.5 pixels are simply 75 wide.
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E) return Metrics.horizontalAdvance(text);
    return Cell * static_cast<double>(text.size());
}

void TPairPane::PaintTextRow(QPainter& painter, const TColumn& column, const TTextRow& r, int y, const TMetrics& metrics) const {
    const int h = RowHeight();
    const int cw = CharWidth();
    const std::int64_t line = column.Side == 0 ? r.Row.Left : r.Row.Right;
    // Before the comparison's result arrives, no row is coloured as a difference.
    const TRowKind kind = marked_ ? r.Row.Kind : TRowKind::Same;
    const QRect rowRect(column.Left, y, column.Width, h);
    const bool selected = selSide_ == column.Side && r.Number >= selFirst_ && r.Number <= selLast_;
    QColor back = selected ? palette().color(QPalette::Highlight) : RowColour(kind, line >= 0);
    if (back.isValid()) painter.fillRect(rowRect, back);
    if (line < 0) {
        // The gap opposite lines of the other side.
        painter.fillRect(rowRect, QBrush(QColor(200, 200, 200), Qt::BDiagPattern));
        return;
    }
    const QColor textColour = selected ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::Text);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    // The line number right-aligned in the gutter.
    const QString number = QString::number(line + 1);
    const int ascent = fontMetrics().ascent();
    painter.drawText(QPointF(column.Left + column.Gutter - kPadding - metrics.Advance(number), y + ascent),
                     number);
    const int textLeft = column.Left + column.Gutter;
    const int textWidth = column.Width - column.Gutter;
    const int first = horizontalScrollBar()->value();
    // One more than fits, for the character cut by the right edge.
    const int chars = textWidth / cw + 1;
    // Stays true for an inline row, whose text is always the full line; only LineText can change
    // it.
    bool whole = true;
    QString text = r.Inline ? Printable(QString::fromStdString(r.Text[column.Side]))
                            : LineText(column.Side, static_cast<std::uint64_t>(line), first, chars, whole);
    painter.save();
    // Keeps text that is wider than the column out of the neighbouring column and the gutter.
    painter.setClipRect(QRect(textLeft, y, textWidth, h));
    // A full line must lose its scrolled part, while a window from LineText already begins at the
    // scroll position and would be shifted twice.
    const int shift = whole ? first : 0;
    if (r.Inline && !selected) {
        // The changed part inside the line, by the two lines' common head and tail.
        const std::string& own = r.Text[column.Side];
        // Head and tail are lengths in UTF-8 bytes, so each is decoded and passed through
        // Printable to count characters as painted; a tab counts as four. For "a = 10;" against "a
        // = 25;" the head is 4 and the tail 1, so from is 4, to is 7 - 1 = 6, and "10" is marked.
        const std::size_t tail = column.Side == 0 ? r.Change.LeftTail : r.Change.RightTail;
        const auto from = static_cast<int>(Printable(QString::fromUtf8(own.data(), static_cast<qsizetype>(r.Change.Head))).size());
        const auto to = static_cast<int>(text.size() -
                                         Printable(QString::fromUtf8(own.data() + own.size() - tail, static_cast<qsizetype>(tail))).size());
        // Positions measured on the text as painted, so wide characters keep the mark on them.
        const QString shown = text.mid(shift);
        // A changed part that begins left of the scroll position is cut to 0 and so marked from
        // the text's edge.
        const double x0 = textLeft + kPadding + metrics.Advance(shown.left(std::max(0, from - shift)));
        const double x1 = textLeft + kPadding + metrics.Advance(shown.left(std::max(0, to - shift)));
        if (to > from) {
            painter.fillRect(QRectF(x0, y, x1 - x0, h), StrongColour(kind));
        } else if (to == from) {
            // Nothing on this side stands for what the other line has inserted, as with "ab"
            // against "aXb", so a thin bar shows the place.
            painter.fillRect(QRectF(x0 - 1, y, 2, h), StrongColour(kind).darker(130));
        }
    }
    painter.setPen(textColour);
    if (shift > 0) text = text.mid(shift);
    painter.drawText(QPoint(textLeft + kPadding, y + ascent), text.left(chars + 1));
    painter.restore();
}

// A row of the text view with what both of its columns need: the aligned lines and, for a changed
// row of two short lines, both lines' text and their changed part, worked out once.
TPairPane::TTextRow TPairPane::TextRow(std::uint64_t row) const {
    TTextRow r;
    r.Number = row;
    r.Row = alignment_.RowAt(row);
    if (!marked_ || r.Row.Kind != TRowKind::Changed) return r;
    const auto& left = data_->Sides[0];
    const auto& right = data_->Sides[1];
    // Relies on a changed row having a line on both sides; a gap's -1 would become a huge index
    // here.
    const auto l = static_cast<std::size_t>(r.Row.Left), rr = static_cast<std::size_t>(r.Row.Right);
    // Comparing very long lines on every paint would be slow. Without Inline set, PaintTextRow
    // falls back to LineText.
    if (left.Index.ContentLength(l) > kWholeLineLimit || right.Index.ContentLength(rr) > kWholeLineLimit) return r;
    r.Text[0] = LineUtf8(left.File.Bytes(), left.Index, left.Kind.Encoding, l);
    r.Text[1] = LineUtf8(right.File.Bytes(), right.Index, right.Kind.Encoding, rr);
    r.Change = InlineChange(r.Text[0], r.Text[1]);
    r.Inline = true;
    return r;
}

// The column positions in PaintBinaryRow repeat this layout and must change with it: 8 digits and
// 2 blanks, 16 bytes of 3 characters with an extra blank after the eighth, one more blank, then
// the characters from column 60 on.
QString TPairPane::HexRow(int side, std::uint64_t row) const {
    const std::string_view bytes = data_->Sides[static_cast<std::size_t>(side)].File.Bytes();
    const std::uint64_t offset = row * kBytesPerRow;
    QString hex = QStringLiteral("%1  ").arg(offset, 8, 16, QLatin1Char('0'));
    QString chars;
    for (int i = 0; i < kBytesPerRow; ++i) {
        const std::uint64_t at = offset + static_cast<std::uint64_t>(i);
        if (at < bytes.size()) {
            const auto c = static_cast<unsigned char>(bytes[static_cast<std::size_t>(at)]);
            hex += QStringLiteral("%1 ").arg(c, 2, 16, QLatin1Char('0'));
            chars += c >= 0x20 && c < 0x7F ? QChar(c) : QLatin1Char('.');
        } else {
            // Blanks replace bytes past the end, so that the characters of a short last row stay
            // in their column.
            hex += QLatin1String("   ");
            chars += QLatin1Char(' ');
        }
        if (i == 7) hex += QLatin1Char(' ');
    }
    return hex + QLatin1Char(' ') + chars;
}

void TPairPane::PaintBinaryRow(QPainter& painter, const TColumn& column, std::uint64_t row, int y) const {
    const int h = RowHeight();
    // The fractional width matters: an error of 0.4 pixels a character would put a mark at column
    // 60 off by 24 pixels.
    const double cw = QFontMetricsF(font()).horizontalAdvance(QLatin1Char('0'));
    const std::string_view own = data_->Sides[static_cast<std::size_t>(column.Side)].File.Bytes();
    const bool twoSided = shown_[0] && shown_[1];
    const std::string_view other = twoSided ? data_->Sides[static_cast<std::size_t>(1 - column.Side)].File.Bytes() : own;
    const std::uint64_t offset = row * kBytesPerRow;
    const bool selected = selSide_ == column.Side && row >= selFirst_ && row <= selLast_;
    if (selected) painter.fillRect(QRect(column.Left, y, column.Width, h), palette().color(QPalette::Highlight));
    painter.save();
    painter.setClipRect(QRect(column.Left, y, column.Width, h));
    const double left = column.Left + kPadding - horizontalScrollBar()->value() * cw;
    bool rowDiffers = false;
    for (int i = 0; i < kBytesPerRow && twoSided; ++i) {
        const std::uint64_t at = offset + static_cast<std::uint64_t>(i);
        if (at >= own.size() && at >= other.size()) break;
        // The bytes are compared directly, not looked up in the runs, so the marks in sight do not
        // wait for SetByteRuns. A byte that only one file has counts as different.
        const bool differs = at >= own.size() || at >= other.size() || own[static_cast<std::size_t>(at)] != other[static_cast<std::size_t>(at)];
        if (!differs) continue;
        rowDiffers = true;
        // This side has no byte to mark here, but the row still gets its bar at the left edge.
        if (at >= own.size()) continue;
        // The byte's hex digits and its character, marked.
        const int hexColumn = 10 + i * 3 + (i >= 8 ? 1 : 0);
        const int charColumn = 10 + kBytesPerRow * 3 + 2 + i;
        painter.fillRect(QRectF(left + hexColumn * cw, y, 2 * cw, h), StrongColour(TRowKind::Changed));
        painter.fillRect(QRectF(left + charColumn * cw, y, cw, h), StrongColour(TRowKind::Changed));
    }
    if (rowDiffers && !selected) {
        painter.fillRect(QRect(column.Left, y, 3, h), StrongColour(TRowKind::Removed));
    }
    painter.setPen(selected ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::Text));
    // Past the end of this file the row stays empty, without even an offset.
    if (offset < own.size()) painter.drawText(QPointF(left, y + fontMetrics().ascent()), HexRow(column.Side, row));
    painter.restore();
}

void TPairPane::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    if (!data_) return;
    const auto columns = Columns();
    const int h = RowHeight();
    const TMetrics metrics(font());
    const std::uint64_t top = TopRow();
    const std::uint64_t rows = RowCount();
    // The extra row covers the strip below the last full one: 205 pixels at 20 a row paint 11
    // rows, unless the data ends sooner.
    const std::uint64_t last = std::min(rows, top + static_cast<std::uint64_t>(viewport()->height() / h + 1));
    for (std::uint64_t row = top; row < last; ++row) {
        const int y = static_cast<int>(row - top) * h;
        if (data_->Binary) {
            for (const TColumn& column : columns) PaintBinaryRow(painter, column, row, y);
            continue;
        }
        // Worked out once for both columns, because decoding and comparing two lines is the costly
        // part of a row.
        const TTextRow r = TextRow(row);
        for (const TColumn& column : columns) PaintTextRow(painter, column, r, y, metrics);
    }
    for (const TColumn& column : columns)
        if (column.Left > 0) painter.fillRect(QRect(column.Left - 2, 0, 2, viewport()->height()), palette().color(QPalette::Mid));
    if (current_ >= 0 && static_cast<std::size_t>(current_) < DifferenceCount()) {
        // The current difference: a line above its first row.
        const std::uint64_t row = DifferenceRow(static_cast<std::size_t>(current_));
        if (row >= top && row < last) {
            painter.fillRect(QRect(0, static_cast<int>(row - top) * h, viewport()->width(), 2), palette().color(QPalette::Highlight));
        }
    }
}

void TPairPane::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

// Every change of a scroll bar's value arrives here, whether from the user or from ShowRow, and
// the signal lets the map move its frame along.
void TPairPane::scrollContentsBy(int, int) {
    viewport()->update();
    emit Scrolled();
}

void TPairPane::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // Row height and character width follow the font, so the ranges have to be worked out again.
    if (event->type() == QEvent::FontChange) UpdateScrollBars();
}

// Always gives an existing row unless there are none: above the viewport it is the top row, below
// the data the last. With row 10 on top and rows of 20 pixels, y = 45 gives row 12.
std::uint64_t TPairPane::RowAtY(int y) const {
    const std::uint64_t rows = RowCount();
    if (rows == 0) return 0;
    const std::int64_t row = static_cast<std::int64_t>(TopRow()) + std::max(0, y) / RowHeight();
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(row), rows - 1);
}

int TPairPane::SideAtX(int x) const {
    const auto columns = Columns();
    for (const TColumn& c : columns)
        if (x < c.Left + c.Width + 2) return c.Side;
    return columns.empty() ? 0 : columns.back().Side;
}

// The ends may come in either order and both are included. The anchor is left alone, so a drag can
// turn back across its starting row.
void TPairPane::SelectRows(int side, std::uint64_t first, std::uint64_t last) {
    selSide_ = side;
    selFirst_ = std::min(first, last);
    selLast_ = std::max(first, last);
    viewport()->update();
}

void TPairPane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || RowCount() == 0) return;
    const int side = SideAtX(static_cast<int>(event->position().x()));
    const std::uint64_t row = RowAtY(static_cast<int>(event->position().y()));
    // Shift extends from the anchor only on the side already selected; on the other side a new
    // selection starts.
    if (event->modifiers().testFlag(Qt::ShiftModifier) && selSide_ == side) {
        SelectRows(side, selAnchor_, row);
        return;
    }
    selAnchor_ = row;
    SelectRows(side, row, row);
}

void TPairPane::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || selSide_ < 0) return;
    const int y = static_cast<int>(event->position().y());
    // Scrolling comes before RowAtY, so that the selection reaches the row just brought into
    // sight.
    if (y < 0) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    if (y > viewport()->height()) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // The side stays the one where the drag began, even when the pointer crosses into the other
    // column.
    SelectRows(selSide_, selAnchor_, RowAtY(y));
}

void TPairPane::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

QString TPairPane::SelectedText() const {
    if (!data_ || selSide_ < 0) return {};
    QStringList lines;
    const auto& side = data_->Sides[static_cast<std::size_t>(selSide_)];
    for (std::uint64_t row = selFirst_; row <= selLast_ && row < RowCount(); ++row) {
        if (data_->Binary) {
            if (row * kBytesPerRow < side.File.Size()) lines << HexRow(selSide_, row);
            continue;
        }
        const std::int64_t line = LineOf(selSide_, row);
        if (line < 0) continue; // a gap has no text
        // The line is copied without Printable, so tabs and control characters keep their real
        // values.
        lines << QString::fromStdString(LineUtf8(side.File.Bytes(), side.Index, side.Kind.Encoding, static_cast<std::size_t>(line)));
    }
    return lines.join(QLatin1Char('\n'));
}

void TPairPane::CopySelection() const {
    const QString text = SelectedText();
    // Without a selection the clipboard keeps its content; a selection of gaps alone replaces it
    // with empty text.
    if (!text.isEmpty() || selSide_ >= 0) QApplication::clipboard()->setText(text);
}

// --- TChangeMap --------------------------------------------------------------------------------

TChangeMap::TChangeMap(TPairPane& pane, QWidget* parent) : QWidget(parent), pane_(pane) {
    setObjectName(QStringLiteral("ChangeMap"));
    setFixedWidth(14);
    // Scrolling only moves the frame, so the cached marks are kept; the connection below discards
    // them.
    connect(&pane_, &TPairPane::Scrolled, this, qOverload<>(&QWidget::update));
    connect(&pane_, &TPairPane::MarksChanged, this, [this] {
        marksHeight_ = -1;
        update();
    });
}

const std::vector<TChangeMap::TMark>& TChangeMap::Marks() {
    if (marksHeight_ == height()) return marks_;
    marks_.clear();
    // Noted before the return for an empty pane, so that the empty result is cached as well.
    marksHeight_ = height();
    const std::uint64_t rows = pane_.RowCount();
    if (rows == 0) return marks_;
    const double scale = static_cast<double>(height()) / static_cast<double>(rows);
    // One mark per difference, at least a pixel high; neighbours on the same pixel share it.
    int lastY = -1;
    for (std::size_t n = 0; n < pane_.DifferenceCount(); ++n) {
        const std::uint64_t row = pane_.DifferenceRow(n);
        const int y = static_cast<int>(static_cast<double>(row) * scale);
        // Comparing with the previous mark alone is enough when the differences come in row order.
        // The first one on a pixel decides its colour and height.
        if (y == lastY) continue;
        lastY = y;
        QColor colour(245, 180, 60);
        std::uint64_t height = 1;
        // A binary pair has the hunkless alignment from ClearMarks, so its runs keep the default
        // colour and count as one row. For text, green means lines only on the right, red only on
        // the left.
        if (n < pane_.Alignment().HunkCount()) {
            const THunk& h = pane_.Alignment().Hunk(n);
            colour = h.LeftCount == 0 ? QColor(90, 180, 90) : h.RightCount == 0 ? QColor(220, 90, 90) : colour;
            height = std::max(h.LeftCount, h.RightCount);
        }
        marks_.push_back({y, std::max(2, static_cast<int>(static_cast<double>(height) * scale)), colour});
    }
    return marks_;
}

void TChangeMap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const std::uint64_t rows = pane_.RowCount();
    if (rows == 0) return;
    for (const TMark& mark : Marks()) painter.fillRect(QRect(1, mark.Y, width() - 2, mark.Height), mark.Colour);
    // The part in sight.
    const double scale = static_cast<double>(height()) / static_cast<double>(rows);
    const int top = static_cast<int>(static_cast<double>(pane_.TopRow()) * scale);
    // At least 3 pixels, or the frame would vanish in a long file.
    const int seen = std::max(3, static_cast<int>(pane_.VisibleRows() * scale));
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(QRect(0, top, width() - 1, seen));
}

void TChangeMap::mousePressEvent(QMouseEvent* event) {
    const std::uint64_t rows = pane_.RowCount();
    if (rows == 0 || height() == 0) return;
    const double at = std::clamp(event->position().y() / height(), 0.0, 1.0);
    const auto row = static_cast<std::uint64_t>(at * static_cast<double>(rows));
    // Centres the clicked row. The 3 makes up for the context ShowRow takes off: row 500 with 40
    // in sight passes 483, the top becomes 480, and row 500 lies in the middle.
    pane_.ShowRow(row > static_cast<std::uint64_t>(pane_.VisibleRows() / 2) ? row - static_cast<std::uint64_t>(pane_.VisibleRows() / 2) + 3 : 0,
                  pane_.CurrentDifference());
}

} // namespace pairview
