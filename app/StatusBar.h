// TStatusBar: the window's status bar of side-by-side text panels; every panel but the last
// has the width it is given, the last takes the rest, and one panel may give way so that the
// others' texts show in full. Texts too wide for one row together go onto more rows.
#pragma once

#include <QString>
#include <QWidget>

#include <vector>

class TStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit TStatusBar(int panels, QWidget* parent = nullptr);

    int PanelCount() const { return static_cast<int>(panels_.size()); }
    QString PanelText(int panel) const { return panels_.at(static_cast<std::size_t>(panel)).Text; }
    void SetPanelText(int panel, const QString& text);
    // What assistive technology calls a panel.
    QString PanelName(int panel) const;
    void SetPanelName(int panel, const QString& name);
    // The width a panel has on the bar. It starts from the width it was given (the last one's is
    // what the others leave); where a panel's text needs more, the giving-way panel lends it,
    // down to its own text's width. When the texts together are wider than the bar (and a panel
    // gives way), the panels go onto as many rows as they need, in order, each as wide as its
    // text and the rest of a row to the giving-way panel or the row's last. Only a text wider
    // than the whole bar shows elided, with the whole text as the panel's tooltip.
    int PanelWidth(int panel) const;
    QRect PanelRect(int panel) const;
    int RowCount() const;
    void SetPanelWidth(int panel, int width);
    // The panel whose room goes first to the others' texts; -1 (the default) for none.
    void SetGivingWayPanel(int panel);
    // The panel's text is wider than its room on the bar (it shows elided).
    bool PanelElided(int panel) const;
    // The room for text inside a panel of the given width.
    int TextWidth(int panelWidth) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct TPanel {
        QString Text;
        QString Name;
        int Width = 100;
    };
    // The room a panel's whole text needs on the bar, frame and padding included.
    int NeededWidth(int panel) const;
    std::vector<QRect> Places() const;
    int PanelAt(QPoint point) const;
    int RowHeight() const;
    // A change of the number of rows changes the bar's height.
    void FollowRows();

    std::vector<TPanel> panels_;
    int givingWay_ = -1;
    int rows_ = 1;
};
