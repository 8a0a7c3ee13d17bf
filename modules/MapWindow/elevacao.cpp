// Elevation map module (elevacao.so): the map window with the reference sphere
// the examiner chooses.
#define KX_MAPA_TIPO Elevacao
#define KX_MAPA_ORTO 0
#define KX_MAPA_PREVIA 0
#include "UBModuloMapaExports.inc"
