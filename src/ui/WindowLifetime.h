#pragma once

#include <QObject>
#include <functional>

// Ends the program when none of its windows is open any more. The toolkit's own rule looks
// only at windows without a parent, so closing the panel would also take down an About box
// that is still open; this one counts every window.
class EndWhenNoWindowIsOpen : public QObject {
    Q_OBJECT
public:
    explicit EndWhenNoWindowIsOpen(std::function<void()> end, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void check();

    std::function<void()> m_end;
    bool m_checkPending = false;
};
