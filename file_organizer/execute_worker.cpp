#include "execute_worker.h"
