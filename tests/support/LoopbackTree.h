// A test tree access: this machine's tree under remote roots, for the runs between trees.
#pragma once

#include "engine/FolderAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32 // remote roots are refused on Windows
// This machine's tree under remote roots "ssh://localhost/<local path>": what a tree on another
// machine does, through the same interface, reporting that it is not local so that a run takes
// the way of two different trees. It counts what passes through it.
class TLoopbackTree final : public trees::TTreeAccess {
public:
    using NativeString = platform::NativeString;
    static constexpr const char* kPrefix = "ssh://localhost";
    static NativeString Local(const NativeString& path) { return path.substr(std::string(kPrefix).size()); }
    static platform::TTreePath Local(const platform::TTreePath& p) { return {Local(p.Root), Local(p.Path)}; }

    bool IsLocal() const override { return false; }
    std::unique_ptr<trees::TTreeScan> StartScan(const NativeString& root, const trees::TWalkScope& scope,
                                                const std::atomic<bool>* cancel) override {
        return trees::LocalTree().StartScan(Local(root), scope, cancel);
    }
    std::unique_ptr<trees::TContentReader> OpenSource(const platform::TTreePath& file, trees::TSourceInfo& info,
                                                      platform::TFileOpResult& result) override {
        ++Reads;
        return trees::LocalTree().OpenSource(Local(file), info, result);
    }
    platform::TFileOpResult WriteFile(const platform::TTreePath& target, trees::TContentReader& source,
                                      const trees::TSourceInfo& info, const platform::TCopyOptions& options) override {
        ++Writes;
        EXPECT_EQ(options.Folders, nullptr) << "a folder cache of this machine handed to another tree";
        return trees::LocalTree().WriteFile(Local(target), source, info, options);
    }
    // A write batch only with AskedIfLost set: each copy is put in place at once, its outcome
    // handed over at the commit.
    std::unique_ptr<trees::TWriteBatch> StartWriteBatch() override {
        if (!AskedIfLost) return nullptr;
        return std::make_unique<TBatch>(*this);
    }
    platform::TFileOpResult DeleteFile(const platform::TTreePath& file, bool toTrash, platform::TFolderCache* folders,
                                       const platform::TSeenFile& seen) override {
        ++Deletes;
        EXPECT_EQ(folders, nullptr);
        return trees::LocalTree().DeleteFile(Local(file), toTrash, nullptr, seen);
    }
    void RemoveEmptyFolders(const platform::TTreePath& folder, const trees::TCleanUpReach& reach) override {
        trees::TCleanUpReach local = reach;
        if (local.OtherRoot.starts_with(kPrefix)) local.OtherRoot = Local(local.OtherRoot);
        trees::LocalTree().RemoveEmptyFolders(Local(folder), local);
    }

    int Reads = 0, Writes = 0, Deletes = 0;
    // Called each time a run asks the tree's write batch whether its connection was lost: for
    // each copy into the tree, after the run has checked its roots and before it opens the
    // copy's source. Set, the tree has a write batch.
    std::function<void()> AskedIfLost;

  private:
    class TBatch final : public trees::TWriteBatch {
      public:
        explicit TBatch(TLoopbackTree& tree) : tree_(tree) {}
        platform::TFileOpResult Add(const platform::TTreePath& target,
                                    trees::TContentReader& source, const trees::TSourceInfo& info,
                                    const platform::TCopyOptions& options) override {
            platform::TFileOpResult result = tree_.WriteFile(target, source, info, options);
            if (!result.Ok()) return result;
            outcomes_.push_back(std::move(result));
            return {};
        }
        bool Full() const override { return false; }
        std::vector<platform::TFileOpResult> Commit() override {
            return std::exchange(outcomes_, {});
        }
        bool Lost() const override {
            tree_.AskedIfLost();
            return false;
        }

      private:
        TLoopbackTree& tree_;
        std::vector<platform::TFileOpResult> outcomes_;
    };
};
#endif
