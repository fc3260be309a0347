#pragma once
// The host side of an ActiveX control: a window that holds the control's own window and speaks
// to it by dispatch id. Created by class id, with or without an owner (an owner frees the
// control with itself). A host window adopts it (parent + fill the client area) and releases it.

#include "ComApi.h"

#include <QList>
#include <QPointer>
#include <QSize>
#include <QUuid>
#include <QWidget>

class TOleControl : public QWidget {
    Q_OBJECT
public:
    // Raises EOleException when the control cannot be created.
    TOleControl(const QUuid &clsid, QWidget *owner);
    ~TOleControl() override;

    QUuid classId() const { return m_clsid; }
    QUuid interfaceId() const;
    // The size the control was designed with.
    QSize naturalSize() const { return m_naturalSize; }

    // Makes host the parent and lets the control fill host's client area.
    void adoptInto(QWidget *host);
    // Takes the control out of its parent again (it keeps living, hidden, without parent).
    void releaseFromHost();

    // Automation by dispatch id; every failure raises EOleException.
    com::Variant getProperty(qint32 dispId);
    void setProperty(qint32 dispId, const com::Variant &value);
    com::Variant invoke(qint32 dispId, const QList<com::Variant> &args = {});

    // Typed forms: a get of another kind raises "Type mismatch" (0x80020005).
    qint32 getIntegerProperty(qint32 dispId);
    QString getStringProperty(qint32 dispId);   // a null string reads as a null QString
    void setIntegerProperty(qint32 dispId, qint32 value);
    void setTextProperty(qint32 dispId, const QString &text);   // an empty text goes as null

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QUuid m_clsid;
    com::IDispatchObject *m_object = nullptr;
    QPointer<QWidget> m_controlWindow;
    QSize m_naturalSize;
    QPointer<QWidget> m_host;
};
