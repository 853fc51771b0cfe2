#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

// Refused requests for the log, in bounds: the first few of each minute as they come, then
// how many more there were. A client that sends a thousand bad requests must not flood the
// journal, whose rate limit would then drop the lines that matter, such as a lost link.
class RefusalLog : public QObject {
    Q_OBJECT
public:
    static constexpr int PerWindow = 5;
    static constexpr std::chrono::milliseconds Window{60000};

    explicit RefusalLog(std::function<void(const QString&)> write, QObject* parent = nullptr);

    void setWindow(std::chrono::milliseconds window) { m_window.setInterval(window); }
    void take(const QString& text);

private:
    void windowEnded();

    std::function<void(const QString&)> m_write;
    QTimer m_window;
    int m_said = 0;
    int m_unsaid = 0;
};
