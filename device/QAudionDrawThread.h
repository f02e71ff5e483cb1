#pragma once

// Draws one lighting frame per start on a thread of its own, so the capture
// thread is never held up by an effect or by the report pauses. Frames that
// arrive while one is being drawn are dropped.

#include <QThread>
#include <memory>

class QAudioEffctBass;

class QAudionDrawThread : public QThread
{
    Q_OBJECT
public:
    static QAudionDrawThread *instance();

public slots:
    // Called directly by the capture thread when isRunning() is false. The
    // effect is held for the length of the frame.
    void on_DrawKeyborad(std::shared_ptr<QAudioEffctBass> JobPtr);

protected:
    void run() override;

private:
    QAudionDrawThread() = default;
};
