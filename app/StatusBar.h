// TStatusBar: the window's status bar of side-by-side text panels; every panel but the last
// has the width it is given, the last takes the rest.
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
    // The width of a panel; the last one's is what the others leave.
    int PanelWidth(int panel) const;
    void SetPanelWidth(int panel, int width);
    // The room for text inside a panel of the given width.
    int TextWidth(int panelWidth) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct TPanel {
        QString Text;
        QString Name;
        int Width = 100;
    };
    std::vector<TPanel> panels_;
};
