// Proportional layout: side-by-side controls that share a change of their container's width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Identifies a control to the geometry; the caller decides what a handle stands for.
using TControlHandle = std::uintptr_t;

// Edges of a control in its container, as at registration: right and bottom lie just past it.
struct TBounds {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    friend bool operator==(const TBounds&, const TBounds&) = default;
};

// A control handed to the group together with its bounds at registration.
struct TBoundedControl {
    TControlHandle Control = 0;
    TBounds Bounds;
};

// Options of a member; fixed width: the member moves but keeps its width.
struct TElasticOptions {
    bool FixedWidth = false;
};

// Where a resize puts one control. Top edges and heights are never part of it; Width is set
// only for a member that is sized, so a companion or a fixed-width member keeps its own.
struct TPlacement {
    TControlHandle Control = 0;
    int Left = 0;
    bool Sized = false;
    int Width = 0;
    friend bool operator==(const TPlacement&, const TPlacement&) = default;
};

// A control attached to a member: it moves along with the member and keeps its width.
class TGlueCtrl {
  public:
    explicit TGlueCtrl(const TBoundedControl& control)
        : Control(control.Control), Bounds(control.Bounds) {}
    TControlHandle Control;
    TBounds Bounds;
};

// One member of a group with its registered bounds, its options and its companions.
class TRectHolder {
  public:
    TRectHolder(const TBoundedControl& member, TElasticOptions options,
                std::span<const TBoundedControl> companions);
    TControlHandle Control;
    TBounds Bounds;
    TElasticOptions Options;
    std::vector<std::unique_ptr<TGlueCtrl>> Companions;
};

// A group of members in registration order. Every resize is computed from the registered
// bounds alone, so repeated resizes never accumulate rounding errors.
class TElastic {
  public:
    // The container's width at registration time; set it before adding members.
    int ReferenceWidth = 0;

    // Appends a member; its name is kept with it for the reader's sake only.
    void Add(const std::string& name, const TBoundedControl& member, TElasticOptions options = {},
             std::span<const TBoundedControl> companions = {});

    // The places of members and companions for a container of width `width`, in registration
    // order (each member followed by its companions). Empty when the group has no members or
    // the width is 0 or less: then nothing is to change.
    std::vector<TPlacement> Resize(int width) const;

    std::size_t Count() const { return holders_.size(); }
    const std::string& Name(std::size_t i) const { return holders_[i].Name; }
    const TRectHolder& Holder(std::size_t i) const { return *holders_[i].Holder; }

  private:
    struct TEntry {
        std::string Name;
        std::unique_ptr<TRectHolder> Holder;
    };
    std::vector<TEntry> holders_;
};
