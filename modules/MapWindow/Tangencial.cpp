// Tangential (local curvature) map module (Tangencial.so): the map window and
// the orthokeratology entry.
#define KX_MAPA_TIPO Tangencial
#define KX_MAPA_ORTO 1
#define KX_MAPA_PREVIA 0
#include "UBModuloMapaExports.inc"
