// Refractive map module (Refrativo.so): the map window.
#define KX_MAPA_TIPO Refrativo
#define KX_MAPA_ORTO 0
#define KX_MAPA_PREVIA 0
#include "UBModuloMapaExports.inc"
