#pragma once

// Base of every music lighting effect: the 520-byte frame it paints, the
// keyboard it paints for, the loaded key layout, the colour settings, the
// 128-colour palette, and sendFrame(), which ships a frame to the keyboard and
// a copy to the page.

#include "device/hid_device.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QVector>
#include <cstdint>
#include <memory>

class QAudioEffctBass : public QObject
{
    Q_OBJECT
public:
    static constexpr uint32_t kAliveMark = 0xABCD;

    QAudioEffctBass();
    ~QAudioEffctBass() override;

    virtual void initLayout() {}
    virtual void releaseLayout() {}
    virtual int effectType() { return 180; }
    void setEffectColour(const QColor &colour);
    void setMixedColour(bool on);
    virtual void drawFrame(const float *bands, quint8 count, hid_device *Hid, float Indb);

    void sendFrame(uint8_t *frame, hid_device *Hid);
    void clearKeyboard();

    volatile uint32_t aliveMark = kAliveMark;

signals:
    void upData_to_Web(uchar *data, int size);
    void upData_to_Web(uchar R, uchar G, uchar B);
};

// New effect of the given type with its layout loaded, or null for a type
// without an effect (180 among them).
std::shared_ptr<QAudioEffctBass> createEffect(quint16 type);
