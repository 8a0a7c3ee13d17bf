// Axial map module (Axial.so): the map window, the orthokeratology entry and
// the browser's preview.
#define KX_MAPA_TIPO Axial
#define KX_MAPA_ORTO 1
#define KX_MAPA_PREVIA 1
#include "UBModuloMapaExports.inc"
