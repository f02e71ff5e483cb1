// Placeholder until the draw thread lands: frames are not drawn.
#include "device/QAudionDrawThread.h"

QAudionDrawThread *QAudionDrawThread::instance()
{
    static QAudionDrawThread *thread = new QAudionDrawThread;
    return thread;
}
void QAudionDrawThread::on_DrawKeyborad(std::shared_ptr<QAudioEffctBass>) {}
void QAudionDrawThread::run() {}
