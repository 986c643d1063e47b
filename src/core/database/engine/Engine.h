#pragma once

// The database engine layer: SQLite in place of Jet/DAO.
#include "database/engine/Database.h"
#include "database/engine/EngineError.h"
#include "database/engine/JetLike.h"
#include "database/engine/RecordSet.h"
#include "database/engine/Value.h"
