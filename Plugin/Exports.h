#pragma once

#include "Logging/ILogDelegate.h"
#include "Plugin/ICalculationStepsDelegate.h"
#include "Plugin/IHardware.h"
#include "Plugin/IProgressDelegate.h"

// The functions that hosts look up by name in libDravik.so. They have C
// linkage and plain names and catch nothing: a Status or a runtime exception
// thrown while an object is built reaches the host. Every object returned is
// owned by the host, which deletes it through its virtual destructor; every
// pointer argument is borrowed.
extern "C" {

// Stores the two log sinks process-wide (null restores the built-in sink of
// that log) and returns a new device object that holds `progress`.
IHardware* initializePlugin(IProgressDelegate* progress, ILogDelegate* messageLog, ILogDelegate* errorLog);

// A new engine bundle of one precision for hosts that compose their own steps.
// It is not installed as the engines of SmartImage.
ICalculationStepsDelegate<float>* delegate_SINGLE();
ICalculationStepsDelegate<double>* delegate_DOUBLE();

}  // extern "C"

// The exports' types, for hosts that resolve them at run time.
using InitializePluginFunction = IHardware* (*)(IProgressDelegate*, ILogDelegate*, ILogDelegate*);
using DelegateSingleFunction = ICalculationStepsDelegate<float>* (*)();
using DelegateDoubleFunction = ICalculationStepsDelegate<double>* (*)();
