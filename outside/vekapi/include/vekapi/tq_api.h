/* The client API library: one header per family. */
#ifndef VEKAPI_TQ_API_H
#define VEKAPI_TQ_API_H

#include "vekapi/tq_anno.h"
#include "vekapi/tq_cad.h"
#include "vekapi/tq_connection.h"
#include "vekapi/tq_coordref.h"
#include "vekapi/tq_construct.h"
#include "vekapi/tq_error.h"
#include "vekapi/tq_guards.h"
#include "vekapi/tq_handles.h"
#include "vekapi/tq_instance.h"
#include "vekapi/tq_shape.h"
#include "vekapi/tq_layerinfo_api.h"
#include "vekapi/tq_reginfo_api.h"
#include "vekapi/tq_registration.h"
#include "vekapi/tq_spatialrefinfo_api.h"
#include "vekapi/tq_table.h"
#include "vekapi/tq_stream.h"
#include "vekapi/tqs_client.h"
#include "vekapi/tqs_layer.h"
#include "vekapi/tq_loginfo_api.h"
#include "vekapi/tq_log.h"
#include "vekapi/tq_version_api.h"

#endif
