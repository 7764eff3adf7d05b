// A driver module with nothing but the dialog exports of the toolkit.
#include "drivers/toolkit/dialogs_companion.h"

TELVAR_DIALOG_EXPORTS();
