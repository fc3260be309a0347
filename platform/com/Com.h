#pragma once
// The object layer: per-thread initialisation counted as COM counts it, and creation of objects
// by class id through the registry (HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{...}\InprocServer32,
// default value = path of the shared library that serves the class).
//
// A server library, once loaded, stays loaded for the rest of the process (as COM keeps an
// in-process server until CoFreeUnusedLibraries, which this program never calls): the code of
// every object it made stays valid for as long as the object lives.

#include "ComApi.h"
#include "Errors.h"

#include <QString>
#include <QUuid>

namespace com {

// Joins the calling thread to the object layer. S_OK for the first call on a thread, S_FALSE for
// every further one (each must still be matched by a CoUninitialize).
HRESULT CoInitialize(void *reserved = nullptr);
// Ends one membership of the calling thread; a call without a matching CoInitialize is ignored.
void CoUninitialize();
// How many memberships the calling thread holds.
int coInitializeCount();

// Registry form of a class id: "{3AD777A5-4D54-4BCC-BCDE-9D9C27D801FC}".
QString classIdText(const QUuid &clsid);

// The library registered for the class, "" when it is not registered.
QString inprocServerPath(const QUuid &clsid);

// Makes an object of the class from its registered library. EOleException "Class not
// registered" (0x80040154) when the class is not registered, its library is missing or cannot
// be loaded, or the library does not offer the class.
IDispatchObject *createObject(const QUuid &clsid);
// The same from a given library (used by the lookup above and by set-up checks).
IDispatchObject *createObjectFromLibrary(const QString &libraryPath, const QUuid &clsid);

// The standard text of an HRESULT ("Member not found" ...).
QString messageOf(HRESULT hr);
// Raises EOleException for a failed hr, with the object's own text when it gave one.
void check(HRESULT hr, const IDispatchObject *object);

}   // namespace com

// The program calls them as the platform names them.
using com::CoInitialize;
using com::CoUninitialize;
