// The proportional layout applied to widgets: a TElastic whose members are widgets of one
// container.
#pragma once

#include "controls/Elastic.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class TElasticWidgets {
  public:
    // The container's width now; set it right after creating the group, before adding members.
    int ReferenceWidth() const { return geometry_.ReferenceWidth; }
    void SetReferenceWidth(int width) { geometry_.ReferenceWidth = width; }

    // Appends a member after the others; the member and each companion are recorded with
    // their current geometry. Companions move along with the member and keep their width.
    void Add(QWidget* member, TElasticOptions options = {},
             const std::vector<QWidget*>& companions = {});

    // Moves and sizes the members and companions for a container of the given width; tops and
    // heights stay as they are. Widgets destroyed in the meantime are passed over.
    void Resize(int width);

    const TElastic& Geometry() const { return geometry_; }

  private:
    TBoundedControl Record(QWidget* widget);

    TElastic geometry_;
    std::vector<QPointer<QWidget>> widgets_; // handle h stands for widgets_[h - 1]
};
