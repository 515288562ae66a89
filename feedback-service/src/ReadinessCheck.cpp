/*
 * Runs a possibly slow check on one thread and gives up on late answers on another, so that ask()
 * itself never waits for the check. Askers without a fresh result are queued in m_waiters; the
 * checker thread empties the queue when a result arrives, and the deadline thread removes those
 * whose time has run out. Whichever thread takes a waiter out under m_mutex is the one that
 * answers it, so none is answered twice. Callbacks run with the mutex released.
 */
#include "ReadinessCheck.h"

#include <algorithm>

ReadinessCheck::ReadinessCheck(
    Check check, Changed changed, std::chrono::milliseconds timeout, std::chrono::milliseconds freshFor)
    : m_check(std::move(check))
    , m_changed(std::move(changed))
    , m_timeout(timeout)
    , m_freshFor(freshFor)
{
    // Started in the body, once all the members the threads use have been built.
    m_checker = std::thread([this] { runChecks(); });
    m_deadlines = std::thread([this] { runDeadlines(); });
}

ReadinessCheck::~ReadinessCheck()
{
    {
        // Set under the lock, so a thread that has just tested the flag and is about to sleep
        // cannot miss the notification.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wanted.notify_all();
    m_waitersChanged.notify_all();
    // A check under way is waited for, however long it takes. After both joins neither thread
    // touches m_waiters, so the loop below needs no lock.
    m_checker.join();
    m_deadlines.join();
    // Whoever still waits hears of the stop.
    for (const Waiter &waiter : m_waiters)
        waiter.answer(false, QStringLiteral("the service is stopping"));
}

void ReadinessCheck::ask(Answer answer)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const Clock::time_point now = Clock::now();
    if (m_haveResult && !m_checking && now - m_lastFinished < m_freshFor) {
        const bool ready = m_lastReady;
        const QString problem = m_lastProblem;
        // Released first because the callback may call ask() again, and this mutex cannot be
        // locked twice by one thread.
        lock.unlock();
        answer(ready, problem);
        return;
    }
    m_waiters.push_back({ now + m_timeout, std::move(answer) });
    // While a check runs, a new asker simply joins the queue and gets that check's result; no
    // second one is requested.
    if (!m_checking) {
        m_checkWanted = true;
        m_wanted.notify_one();
    }
    // The deadline thread may be asleep on an empty queue and has to learn of the new deadline.
    m_waitersChanged.notify_one();
}

bool ReadinessCheck::setState(bool ready)
{
    const bool turned = ready != m_ready;
    m_ready = ready;
    return turned;
}

void ReadinessCheck::runChecks()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wanted.wait(lock, [this] { return m_stopping || m_checkWanted; });
        if (m_stopping)
            return;
        m_checkWanted = false;
        m_checking = true;
        // The lock is free during the check, so that ask() can queue waiters and the deadline
        // thread can expire them.
        lock.unlock();
        QString problem;
        const bool ready = m_check(&problem);
        if (!ready && problem.isEmpty())
            problem = QStringLiteral("the check failed");
        lock.lock();
        m_checking = false;
        m_haveResult = true;
        m_lastReady = ready;
        m_lastProblem = ready ? QString() : problem;
        m_lastFinished = Clock::now();
        const bool turned = setState(ready);
        std::vector<Waiter> answered;
        // Takes everyone queued up to now, including those who asked while the check was running.
        answered.swap(m_waiters);
        lock.unlock();
        if (turned && m_changed)
            m_changed(ready, problem);
        for (const Waiter &waiter : answered)
            waiter.answer(ready, problem);
        lock.lock();
        // Wakes the deadline thread, which may still be timing a waiter that has just been
        // answered.
        m_waitersChanged.notify_one();
    }
}

void ReadinessCheck::runDeadlines()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (m_waiters.empty()) {
            m_waitersChanged.wait(lock);
            continue;
        }
        // A copy: while this waits, the checker may take the waiters away
        // and free the element.
        const Clock::time_point deadline
            = std::min_element(m_waiters.begin(), m_waiters.end(), [](const Waiter &a, const Waiter &b) {
                  return a.deadline < b.deadline;
              })->deadline;
        // Any wake before the deadline means that the queue or the stop flag may have changed, so
        // the earliest deadline is worked out afresh.
        if (m_waitersChanged.wait_until(lock, deadline) != std::cv_status::timeout)
            continue;
        const Clock::time_point now = Clock::now();
        std::vector<Waiter> expired;
        for (auto it = m_waiters.begin(); it != m_waiters.end();) {
            if (it->deadline <= now) {
                expired.push_back(std::move(*it));
                it = m_waiters.erase(it);
            } else {
                ++it;
            }
        }
        // The checker may have answered the waiters just as the time ran out; then there is nobody
        // to tell and the state must not turn.
        if (expired.empty())
            continue;
        const QString problem
            = QStringLiteral("the database did not answer within %1 ms").arg(qint64(m_timeout.count()));
        // m_checking stays set, as the check is still running. If it passes later, runChecks()
        // turns the state back to ready.
        const bool turned = setState(false);
        lock.unlock();
        if (turned && m_changed)
            m_changed(false, problem);
        for (const Waiter &waiter : expired)
            waiter.answer(false, problem);
        lock.lock();
    }
}
