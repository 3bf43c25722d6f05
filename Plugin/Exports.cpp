#include "Plugin/Exports.h"

#include "Logging/Logger.h"
#include "Plugin/IPPCalculationDelegate.h"
#include "Plugin/IPPHardware.h"

extern "C" {

IHardware* initializePlugin(IProgressDelegate* progress, ILogDelegate* messageLog, ILogDelegate* errorLog) {
    logging::setSinks(messageLog, errorLog);
    return new IPPHardware(progress);
}

ICalculationStepsDelegate<float>* delegate_SINGLE() { return new IPPCalculationDelegate<float>(); }

ICalculationStepsDelegate<double>* delegate_DOUBLE() { return new IPPCalculationDelegate<double>(); }

}  // extern "C"
