// Placeholder until the effects land: the factory yields no effect.
#include "effects/QAudioEffctBass.h"

QAudioEffctBass::QAudioEffctBass() = default;
QAudioEffctBass::~QAudioEffctBass() { aliveMark = 0; }
void QAudioEffctBass::setEffectColour(const QColor &) {}
void QAudioEffctBass::setMixedColour(bool) {}
void QAudioEffctBass::drawFrame(const float *, quint8, hid_device *, float) {}
void QAudioEffctBass::sendFrame(uint8_t *, hid_device *) {}
void QAudioEffctBass::clearKeyboard() {}
std::shared_ptr<QAudioEffctBass> createEffect(quint16) { return nullptr; }
