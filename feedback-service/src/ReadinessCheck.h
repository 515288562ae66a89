#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Answers whether the service is ready to serve: whether its check (the
// database answers, with its schema migrated) passed lately. Askers never
// wait on the database themselves: one check at a time runs on a thread
// of its own, a result younger than `freshFor` is reused, and an asker
// whose check has not come back within `timeout` hears "not ready", so a
// database that hangs holds up neither a serving thread nor a connection
// of its pools beyond that one check. Safe from any thread.
class ReadinessCheck {
public:
    // True when ready; else false with the reason.
    using Check = std::function<bool(QString *problem)>;
    // Called once per ask(), on any thread.
    using Answer = std::function<void(bool ready, const QString &problem)>;
    // Called whenever the answer turns, from ready (the state at start) to
    // not ready or back.
    using Changed = std::function<void(bool ready, const QString &problem)>;

    ReadinessCheck(Check check, Changed changed, std::chrono::milliseconds timeout, std::chrono::milliseconds freshFor);
    ~ReadinessCheck();
    ReadinessCheck(const ReadinessCheck &) = delete;
    ReadinessCheck &operator=(const ReadinessCheck &) = delete;

    void ask(Answer answer);
    std::chrono::milliseconds timeout() const { return m_timeout; }

private:
    using Clock = std::chrono::steady_clock;
    struct Waiter {
        Clock::time_point deadline;
        Answer answer;
    };
    void runChecks();
    void runDeadlines();
    // Under the lock: records the state, and returns whether it turned.
    bool setState(bool ready);

    const Check m_check;
    const Changed m_changed;
    const std::chrono::milliseconds m_timeout;
    const std::chrono::milliseconds m_freshFor;

    std::mutex m_mutex;
    std::condition_variable m_wanted;
    std::condition_variable m_waitersChanged;
    std::vector<Waiter> m_waiters;
    bool m_checkWanted = false;
    bool m_checking = false;
    bool m_haveResult = false;
    bool m_lastReady = false;
    QString m_lastProblem;
    Clock::time_point m_lastFinished;
    bool m_ready = true;
    bool m_stopping = false;
    std::thread m_checker;
    std::thread m_deadlines;
};
