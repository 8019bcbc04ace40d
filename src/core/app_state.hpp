// AppState: everything that outlives one IPC call, built once by the setup hook and shared by every
// command. Each mutable field has its own mutex; the lock rules are those of the owning modules
// (the repository cache's mutex is never held while git runs or together with the database's).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/git_info.hpp"
#include "core/repository.hpp"
#include "core/storage.hpp"
#include "core/token_store.hpp"

namespace tsl {

struct HistorySession;  // an open history listing (repository/history.hpp)
struct StoredPreview;   // a finished preview kept for execution (preview/store.hpp)

// A value together with the mutex that guards it. lock() gives exclusive access until the guard goes.
template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    class Guard {
    public:
        Guard(std::mutex& m, T& v) : lock_(m), value_(&v) {}
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

    private:
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Guard lock() { return Guard(mutex_, value_); }

private:
    std::mutex mutex_;
    T value_{};
};

// A value that is set at most once and then only read.
template <class T>
class OnceCell {
public:
    std::optional<T> get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // Stores the value when the cell is empty; returns what the cell holds afterwards.
    T get_or_set(T value) {
        std::lock_guard lock(mutex_);
        if (!value_) value_ = std::move(value);
        return *value_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<T> value_;
};

struct GitHubAccount {
    std::string login;
    std::optional<std::string> name;
};

struct GitHubState {
    std::optional<std::string> client_id;  // absent: sign-in is not available in this run
    std::string web_base;                  // "https://github.com"
    std::string api_base;                  // "https://api.github.com"
    std::unique_ptr<TokenStore> token_store;
    Guarded<std::optional<GitHubAccount>> account_cache;
    std::string web_prefix;               // web_base + "/"
};

struct AppState {
    Guarded<Database> database;
    OnceCell<GitInfo> git_info;
    Guarded<std::map<std::string, Repository>> repositories;                // by repository id
    Guarded<std::vector<std::shared_ptr<HistorySession>>> history_listings;
    Guarded<std::map<std::string, std::shared_ptr<std::mutex>>> repository_locks;  // by common git dir
    Guarded<std::vector<std::shared_ptr<StoredPreview>>> previews;
    GitHubState github;
    std::mutex operation_lock;  // held while a preview is built

    explicit AppState(Database db) : database(std::move(db)) {}
};

}  // namespace tsl
