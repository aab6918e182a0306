#pragma once

#include "app/DictationControl.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>

namespace kelto::dbus {

// The dictation controller on the session bus: org.kelto.Kelto at /org/kelto/Kelto with the
// methods Toggle, Start, Stop and Cancel and the read-only properties Recording, Processing,
// Status and Transcript, whose changes go out as org.freedesktop.DBus.Properties.PropertiesChanged.
// A refused command answers with the error org.kelto.Kelto.Error.Refused and the reason.
class DBusControlService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", KELTO_APP_ID)
    Q_PROPERTY(bool Recording READ recording)
    Q_PROPERTY(bool Processing READ processing)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QString Transcript READ transcript)
public:
    DBusControlService(DictationControl& control, QDBusConnection connection, QObject* parent = nullptr);
    ~DBusControlService() override;

    // Exports the object and takes the well-known name. False when either failed (the reason
    // is logged); Kelto then runs without remote control.
    bool publish();

    bool recording() const { return control_.isRecording(); }
    bool processing() const { return control_.isProcessing(); }
    QString status() const { return control_.status(); }
    QString transcript() const { return control_.transcript(); }

public slots:
    void Toggle();
    void Start();
    void Stop();
    void Cancel();

private:
    void run(void (DictationControl::*command)(DictationControl::Reply));
    void announce(const QString& property, const QVariant& value);

    DictationControl& control_;
    QDBusConnection connection_;
    bool published_ = false;
};

} // namespace kelto::dbus
