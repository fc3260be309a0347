/*
 * Hosts an object made by com::createObject in a widget. When the object has a window, that window
 * becomes this widget's child, and resizeEvent keeps it filling this widget; its starting size
 * becomes the natural size. Automation calls hand their HRESULT to com::check, which raises
 * EOleException with the object's own text when it gave one. The typed getters also check the
 * Variant's kind.
 */
#include "OleControl.h"

#include "Com.h"

TOleControl::TOleControl(const QUuid &clsid, QWidget *owner) : QWidget(owner), m_clsid(clsid)
{
    setObjectName(QStringLiteral("OleControl"));
    m_object = com::createObject(clsid);
    m_controlWindow = m_object->widget();
    if (m_controlWindow) {
        m_naturalSize = m_controlWindow->size();
        // A window reporting 0x0, for instance, takes its size hint instead.
        if (!m_naturalSize.isValid() || m_naturalSize.isEmpty())
            m_naturalSize = m_controlWindow->sizeHint();
        // As a child, it is deleted with this widget, which ends the object.
        m_controlWindow->setParent(this);
        m_controlWindow->setGeometry(rect());
        m_controlWindow->show();
    }
    resize(m_naturalSize);
    // Kept hidden inside its owner until adoptInto() shows it.
    if (owner)
        hide();
}

TOleControl::~TOleControl()
{
    // The control's window owns its object and goes with this widget's children; an object
    // without a window is released here.
    if (!m_controlWindow && m_object)
        m_object->release();
    m_object = nullptr;
}

QUuid TOleControl::interfaceId() const
{
    return m_object->interfaceId();
}

void TOleControl::adoptInto(QWidget *host)
{
    m_host = host;
    setParent(host);
    setGeometry(host->contentsRect());
    show();
}

void TOleControl::releaseFromHost()
{
    // Also true after the host was deleted, since the QPointer then reads as null.
    if (!m_host)
        return;
    hide();
    setParent(nullptr);
    m_host = nullptr;
}

void TOleControl::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_controlWindow)
        m_controlWindow->setGeometry(rect());
}

com::Variant TOleControl::getProperty(qint32 dispId)
{
    com::Variant result;
    com::check(m_object->getProperty(dispId, &result), m_object);
    return result;
}

void TOleControl::setProperty(qint32 dispId, const com::Variant &value)
{
    com::check(m_object->putProperty(dispId, value), m_object);
}

com::Variant TOleControl::invoke(qint32 dispId, const QList<com::Variant> &args)
{
    com::Variant result;
    com::check(m_object->invoke(dispId, args, &result), m_object);
    return result;
}

qint32 TOleControl::getIntegerProperty(qint32 dispId)
{
    const com::Variant v = getProperty(dispId);
    if (!v.isInt())
        throw EOleException(com::messageOf(com::DISP_E_TYPEMISMATCH), com::DISP_E_TYPEMISMATCH);
    return v.intValue();
}

QString TOleControl::getStringProperty(qint32 dispId)
{
    const com::Variant v = getProperty(dispId);
    // An empty value reads as a null QString rather than as a type mismatch.
    if (v.isEmpty())
        return QString();
    if (!v.isString())
        throw EOleException(com::messageOf(com::DISP_E_TYPEMISMATCH), com::DISP_E_TYPEMISMATCH);
    return v.stringValue();
}

void TOleControl::setIntegerProperty(qint32 dispId, qint32 value)
{
    setProperty(dispId, com::Variant::fromInt(value));
}

void TOleControl::setTextProperty(qint32 dispId, const QString &text)
{
    setProperty(dispId, com::Variant::fromText(text));
}
