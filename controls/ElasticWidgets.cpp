/*
 * Ties the layout arithmetic to real widgets: Record gives a widget a handle and notes its
 * geometry, Add passes both to geometry_, and Resize turns the handles of the computed placements
 * back into widgets and moves them.
 */
#include "controls/ElasticWidgets.h"

TBoundedControl TElasticWidgets::Record(QWidget* widget) {
    widgets_.emplace_back(widget);
    // QRect's own right and bottom lie one pixel inside, so the edges just past the widget are
    // summed from position and size.
    const QRect g = widget->geometry();
    return {widgets_.size(), {g.x(), g.y(), g.x() + g.width(), g.y() + g.height()}};
}

void TElasticWidgets::Add(QWidget* member, TElasticOptions options,
                          const std::vector<QWidget*>& companions) {
    const TBoundedControl recorded = Record(member);
    std::vector<TBoundedControl> glued;
    glued.reserve(companions.size());
    for (QWidget* c : companions)
        glued.push_back(Record(c));
    geometry_.Add(member->objectName().toStdString(), recorded, options, glued);
}

void TElasticWidgets::Resize(int width) {
    for (const TPlacement& p : geometry_.Resize(width)) {
        QWidget* w = widgets_.at(p.Control - 1).data();
        if (w == nullptr) continue;
        if (p.Sized)
            w->setGeometry(p.Left, w->y(), p.Width, w->height());
        else
            w->move(p.Left, w->y());
    }
}
