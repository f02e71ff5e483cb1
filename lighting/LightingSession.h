#pragma once

// The lighting session: the keyboard in use, the effect drawn on it and the
// state that ties them together. Page commands, the tray and start-up all
// drive the lighting through this one object; every change is announced by
// changed() (and the narrower signals), so that the tray and the pages show
// the same state whoever made the change. Created once by start-up; main
// thread only.
//
// Results of the page's commands come back through a Reply: a code (0 for
// success) and the message text the page protocol carries. A reply is called
// exactly once, either before the call returns or, when the work waits for
// another thread (a keyboard switch, the start or stop of capture), later on
// the main thread.

#include "device/hid_device.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QObject>
#include <QString>
#include <functional>

class LightingSession : public QObject
{
    Q_OBJECT
public:
    using Reply = std::function<void(int code, const QString &message)>;

    // A keyboard as the page names it.
    struct KeyboardChoice {
        QString code; // 12 hexadecimal digits
        quint16 vid = 0;
        quint16 pid = 0;
        bool cable = true;
    };

    explicit LightingSession(QObject *parent = nullptr);
    ~LightingSession() override;
    static LightingSession *instance();

    // Makes the keyboard the current one. storedRequest is what is kept as
    // "default/Load" once the keyboard is in use.
    void chooseKeyboard(const KeyboardChoice &choice, const QString &storedRequest, Reply reply);
    // Re-reads the keyboard in use after a command about it (whatever its result).
    void refreshKeyboard();

    // Selects effect `type` (180: off) and, when colour is not empty, its
    // colour ("#rrggbb", or a text without "#" for mixed colours).
    void changeEffect(int type, const QString &colour, Reply reply);
    // Whether effect parameters can be changed now: (0, "") or the reason.
    QPair<int, QString> paramsReady() const;
    // The spectrum effect's gain and palette (type 428 only); an empty text
    // leaves that one as it is.
    void changeParam(int type, const QString &db, const QString &colorType);

    // The page, or the last page, has gone: forgets the keyboard and stops
    // the effect.
    void pageLeft();

    // The ChangeDevice "Data" fields as the page sends them: code 0 and the
    // keyboard, or the reply's code and text.
    static QPair<int, QString> readKeyboardRequest(const QJsonObject &command,
                                                   KeyboardChoice *choice);

    HidDevicePtr keyboard() const;
    // The effect types the keyboard in use offers (empty without one).
    const QList<int> &supportedEffects() const { return supportedModes; }
    // The effect type drawn now; 180 when none.
    int effectType() const;

signals:
    // Anything a view shows has changed: keyboard or effect.
    void changed();
    void keyboardChanged();

public slots:
    // The keyboard in use came back (in_device) or went (Out_device).
    void on_HidDevicein();
    void on_HidDeviceOut();

private:
    struct SwitchTarget {
        HidDevicePtr next;
        HidDevicePtr previous;
        QString code;
        bool cable = true;
    };
    void finishSwitch(const QString &storedRequest, const SwitchTarget &target, const Reply &reply);
    // streamSettled: the capture object has finished whatever it was doing
    // with the stream when the command came.
    void changeEffect(int type, const QString &colour, Reply reply, bool streamSettled);
    bool layoutExists() const;
    void announceKeyboard();

    int currentMode = 180;
    QList<int> supportedModes;
    bool deviceReady = false;
};
