/*
 * Builds scriptable controls through the exported factory PlimsollComCreateObject, which accepts
 * only the class ids in a fixed table and gives each control that class's two dispatch ids. Every
 * get, put and invoke on any control is appended to one shared ScriptState, which a test reaches
 * through the exported scriptState and resets between runs. Reads of the ModalResult id follow
 * that state in turn: a scripted failing read, then the script list, then zeroPolls zeros, then
 * modalResult. A value put to the file-name id is kept by its control and read back, unless the
 * state names an answer.
 */
#include "ScriptControl.h"

#include <QHash>
#include <QWidget>

namespace {

// The one state shared by every control this library makes; reset() puts it back to its defaults.
ScriptState g_state;

// Dispatch id of ModalResult and of BackupFileName per class.
struct ClassInfo {
    qint32 modalResult;
    qint32 fileName;
};
// Built once on first use; a lookup needs the exact registry form of the class id.
const QHash<QString, ClassInfo> &classes()
{
    static const QHash<QString, ClassInfo> c{
        {QStringLiteral("{3AD777A5-4D54-4BCC-BCDE-9D9C27D801FC}"), {229, 234}},
        {QStringLiteral("{51E8AD34-DE66-416B-AE7B-99B01A4DDC51}"), {232, 234}},
        {QStringLiteral("{448E3582-A289-4A90-8E5C-DB8E42B17D0F}"), {232, -1}},
        {QStringLiteral("{6D5A11AD-F6B2-4402-ABC0-2396C71FAE95}"), {232, -1}},
    };
    return c;
}

class ScriptControl : public QWidget, public com::IDispatchObject {
public:
    ScriptControl(QString clsid, ClassInfo info) : m_clsid(std::move(clsid)), m_info(info) { resize(300, 120); }
    ~ScriptControl() override { ++g_state.destroyed; }

    com::HRESULT getProperty(qint32 dispId, com::Variant *result) override
    {
        g_state.calls << ScriptCall{m_clsid, ScriptCall::Get, dispId, {}};
        if (dispId == m_info.modalResult) {
            // The read count covers every ModalResult read of every control, failed ones included.
            const int read = ++g_state.modalResultReads;
            // Checked before the script, so a failing read uses up its script slot: with
            // failModalResultRead 2 and script {5,6,7}, reads 1, 2 and 3 give 5, a failure and 7.
            if (read == g_state.failModalResultRead) {
                m_error = QStringLiteral("Scripted failure");
                return com::E_FAIL;
            }
            if (read <= g_state.modalResultScript.size()) {
                *result = com::Variant::fromInt(g_state.modalResultScript[read - 1]);
                return com::S_OK;
            }
            // A poll that sees 0 reads once; the one that ends reads twice.
            const bool zero = read <= g_state.zeroPolls;
            *result = com::Variant::fromInt(zero ? 0 : g_state.modalResult);
            return com::S_OK;
        }
        if (dispId == m_info.fileName) {
            *result = g_state.answerFileName.isEmpty() ? m_lastName : com::Variant::fromString(g_state.answerFileName);
            return com::S_OK;
        }
        // Unknown ids are still recorded above before this answer.
        return com::DISP_E_MEMBERNOTFOUND;
    }
    com::HRESULT putProperty(qint32 dispId, const com::Variant &value) override
    {
        g_state.calls << ScriptCall{m_clsid, ScriptCall::Put, dispId, value};
        // Tested before the name is kept, so a failing put of the file-name id leaves m_lastName
        // unchanged, though the call is recorded.
        if (dispId == g_state.failPutDispId) {
            m_error = QStringLiteral("Scripted failure");
            return com::E_FAIL;
        }
        if (dispId == m_info.fileName)
            m_lastName = value;
        return com::S_OK;
    }
    com::HRESULT invoke(qint32 dispId, const QList<com::Variant> &, com::Variant *) override
    {
        g_state.calls << ScriptCall{m_clsid, ScriptCall::Invoke, dispId, {}};
        return com::S_OK;
    }
    QString errorText() const override { return m_error; }
    QUuid interfaceId() const override { return {}; }
    QWidget *widget() override { return this; }
    // Deleting runs the destructor, which counts the control in destroyed.
    void release() override { delete this; }

private:
    QString m_clsid;
    ClassInfo m_info;
    com::Variant m_lastName;
    QString m_error;
};

}   // namespace

// C linkage so a test can look the function up by name and call it through ScriptStateFn.
extern "C" Q_DECL_EXPORT ScriptState *scriptState()
{
    return &g_state;
}

extern "C" Q_DECL_EXPORT com::HRESULT PlimsollComCreateObject(const char *clsid, com::IDispatchObject **object)
{
    const QString id = QString::fromLatin1(clsid);
    const auto it = classes().find(id);
    // An unknown id leaves *object untouched and records nothing in created.
    if (it == classes().end())
        return com::REGDB_E_CLASSNOTREG;
    g_state.created << id;
    *object = new ScriptControl(id, *it);
    return com::S_OK;
}
