// A front-end that reaches below the wheel's face, to the controller: the build refuses it, since
// a front-end's include path holds the face, the module's headers and the web host's alone. The
// test frontEndSeesOnlyTheFace builds this and passes when the controller's header is not found.
#include "face/FilterWheel.h"
#include "module/Row.h"
#include "webhost/WebHost.h"

#include "control/Controller.h"

int reachesBelowTheFace(Controller& controller) {
    return controller.state().filterNumber;
}
