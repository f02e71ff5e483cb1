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
//
// One idea, one file: every change of the lighting (keyboard, effect, colour,
// brightness, idle look, saved choices) goes through here, so that it is
// announced and saved in one place.

#include "device/KeyboardRecord.h"
#include "effects/IdleLook.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// A vendor or product identifier of a keyboard request: hexadecimal text,
// "0x" or "0X" allowed in front, of a value from 1 to ffff; 0 for anything else.
quint16 readHexId(const QJsonValue &v);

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
    // leaves that one as it is. A sensitivity (0-100) is stored for effect
    // `type` and applied at once when that effect runs; the caller has
    // checked the value and that the keyboard offers the effect.
    void changeParam(int type, const QString &db, const QString &colourScheme,
                     std::optional<int> sensitivity = std::nullopt);
    // Whether the keyboard in use offers effect `type` and the program can
    // draw it (Off is no effect).
    bool offersEffect(int type) const;
    // The sensitivity of the effect drawn now; none when no effect runs.
    std::optional<int> sensitivity() const;

    // A page has gone. With "keep lighting" on (the default) nothing
    // changes; off, the keyboard is forgotten and the effect stopped.
    void pageLeft();

    // Start-up: with "keep lighting" on, opens the keyboard saved in
    // data.ini and starts the saved effect with its colour; a keyboard that
    // is not plugged in lights when it is. Anything unusable is logged once
    // and leaves the keys dark.
    void restoreSaved();

    // The tray's controls. selectEffect takes the same road as a page's
    // ChangeEffect without a colour; reply may be empty.
    void selectEffect(int type, Reply reply = nullptr);
    int brightness() const;
    // Returns the brightness now in use (0 to 100).
    int setBrightness(int percent);
    // What every effect shows in silence; a change shows at once.
    IdleLook idleLook() const;
    void setIdleLook(const IdleLook &look);
    bool keepLighting() const { return keepLighting_; }
    void setKeepLighting(bool on);

    // The keyboard chosen last (also while it is unplugged); empty code: none.
    const KeyboardChoice &chosenKeyboard() const { return chosen_; }
    // The product name of the keyboard in use, empty without one.
    QString keyboardName() const;

    // The ChangeDevice "Data" fields as the page sends them: code 0 and the
    // keyboard, or the reply's code and text.
    static QPair<int, QString> readKeyboardRequest(const QJsonObject &command,
                                                   KeyboardChoice *choice);

    KeyboardRecordPtr keyboard() const;
    // The effect types the keyboard in use offers (empty without one).
    const QList<int> &supportedEffects() const { return supportedModes; }
    // The effect type drawn now; 180 when none.
    int effectType() const;

    // Every deliberate end of the program: no frame starts any more, and the
    // keyboard in use gets one dark frame after the frame under way. Waits at
    // most timeoutMs (a keyboard that does not answer must not keep the
    // program from ending); false when the dark frame was not sent in time.
    // Only the first call does anything. Any thread.
    static bool darkenForExit(int timeoutMs = kExitDarkenMs);
    static constexpr int kExitDarkenMs = 600;

signals:
    // Anything a view shows has changed: keyboard, effect, brightness,
    // colour or "keep lighting". Emitted once per change.
    void changed();
    void keyboardChanged();

public slots:
    // The keyboard in use came back (keyboardArrived) or went (keyboardRemoved).
    void onKeyboardArrived();
    void onKeyboardRemoved();

private:
    struct SwitchTarget {
        KeyboardRecordPtr next;
        KeyboardRecordPtr previous;
        QString code;
        bool cable = true;
    };
    void finishSwitch(const QString &storedRequest, const SwitchTarget &target, const Reply &reply);
    // streamSettled: the capture object has finished whatever it was doing
    // with the stream when the command came.
    void changeEffect(int type, const QString &colour, Reply reply, bool streamSettled);
    bool layoutExists() const;
    void announceKeyboard();
    void startPendingEffect();
    void storeColour(const QString &colour);

    QList<int> supportedModes;
    bool deviceReady = false;
    bool keepLighting_ = true;
    KeyboardChoice chosen_;
    int pendingEffect_ = 0; // saved effect waiting for its keyboard
};
