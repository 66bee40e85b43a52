// A test tree access: this machine's tree under remote roots, for the runs between trees.
#pragma once

#include "engine/FolderAccess.h"

#include <gtest/gtest.h>

#include <string>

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
};
#endif
