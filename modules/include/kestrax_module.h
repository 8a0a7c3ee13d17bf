/*
 * KESTRAX module contract.
 *
 * Every module is a shared library with C entry points. The program resolves
 * entry points by name; the names and the argument order below are fixed.
 *
 * Every module, whatever its kind, exports:
 *   uint32_t KxModuleAbiVersion(void);          must return KX_MODULE_ABI_VERSION
 *   void     ModuleVersion(uint16_t version[4]); major, minor, release, build
 * A module whose ABI version differs from the program's is refused at load.
 *
 * Conventions:
 *   - Texts are zero-terminated UTF-8 (`const char*`); a null text is empty.
 *   - Booleans are uint8_t, 0 or 1.
 *   - Matrices are double[360][33]: meridian (0..359) by ring position (0..32).
 *   - `window` is the calling screen (a QWidget*), owner of any module window.
 *   - Input blocks (pictures, patient blocks, text lists) are kx_bytes; an
 *     absent block is a null pointer or a kx_bytes with data == NULL.
 *   - Output streams are kx_stream objects owned by the program: the module
 *     writes through stream->write and never keeps the pointer after it returns.
 *   - Text streams (information texts, lists) hold lines separated by "\r\n"
 *     or "\n"; the program accepts both.
 */
#ifndef KESTRAX_MODULE_H
#define KESTRAX_MODULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KX_MODULE_ABI_VERSION 1u

#if defined(_WIN32)
#define KX_MODULE_EXPORT __declspec(dllexport)
#else
#define KX_MODULE_EXPORT __attribute__((visibility("default")))
#endif

#define KX_MERIDIANS 360
#define KX_RING_POSITIONS 33
#define KX_RING_COUNT 32
#define KX_CONE_MAX_RINGS 64

typedef double kx_ring_matrix[KX_MERIDIANS][KX_RING_POSITIONS];
typedef int32_t kx_ring_counts[KX_MERIDIANS];
typedef int32_t kx_pupil[4];

/* A read-only block of bytes (a bitmap file image, a text list). */
typedef struct kx_bytes {
    const uint8_t* data;
    int64_t size;
} kx_bytes;

/* An output stream written by a module. */
typedef struct kx_stream {
    void* context;
    /* Appends size bytes; returns the number written, or -1 on failure. */
    int64_t (*write)(void* context, const void* data, int64_t size);
} kx_stream;

/* Several input blocks (the patient blocks of a series, TDadosPac). */
typedef struct kx_bytes_list {
    const kx_bytes* items;
    int32_t count;
} kx_bytes_list;

/*
 * Settings snapshots (TInfosQX, TPathsQX, TPathsPDFQX). Field names follow the
 * settings keys. Texts are borrowed: valid for the duration of the call only.
 * Booleans are uint8_t 0/1.
 */
typedef struct kx_infos_qx {
    uint8_t Tipo;
    const char* TipoCone;
    double FatorCorrecao;
    double Z0;
    double INCMAP;
    double INDICECONF;
    uint8_t AUTOANEIS;
    uint8_t AUTOINCMAP;
    uint8_t AUTOMINIMAPA;
    uint8_t AUTOEXAME;
    uint8_t OPT1;
    uint8_t OPT2;
    uint8_t OPT3;
    int32_t AUTO;
    int32_t AUTO_OP1_1;
    int32_t AUTO_OP1_2;
    int32_t AUTO_OP2;
    int32_t CAMERACENTRAL;
    int32_t CAMERALATERAL;
    const char* MEDICOATIVO;
    const char* PACIENTEATIVO;
    const char* NOME;
    const char* ENDERECO;
    const char* CidadeEst;
    const char* TELEFONE;
    const char* CONECTORCENTRAL;
    const char* CONECTORLATERALS;
    const char* CONECTORLATERALD;
    const char* COM;
    const char* SERIAL_ATIVO;
    int32_t QtdAneis;
    uint8_t SalvarImagemCaptura;
    const char* MapaPadraoNovoExame;
    const char* TIPOCERATOMETRIA;
    uint8_t sImagemCentral;
    uint8_t sImagemLateral;
    int32_t QualidadeImagem;
    const char* IDIOMA;
    int32_t TVLCENTRAL;
    int32_t TINCREMENTO;
    uint8_t AUTOPCAPTURA;
    int32_t DELAYAUTOPCAPTURA;
    const char* PASSOMOTORX;
    const char* PASSOMOTORY;
    uint8_t TIPOCALIBRADOR;
    uint8_t EXIBEGRADE;
    uint8_t ESCALAISO;
    uint8_t EXIBECERATOMETRIAPONTUAL;
    const char* CORCERATOMETRIAPONTUAL;
    const char* PWMMINILUMINCAO;
    const char* PWMMAXILUMINCAO;
    const char* TEMPOFLASH;
    const char* PWMLEDCENTRAL;
    const char* incAbs;
    const char* incAbsCentral;
    const char* kp;
    const char* ki;
    const char* kd;
    const char* tolerancia;
    const char* idtag;
    const char* ativado;
    const char* PRONT;
    int32_t BOTAOSAIR;
    int32_t MAPADUPLOESCALA;
    int32_t RESOLUCAOX;
    int32_t RESOLUCAOY;
} kx_infos_qx;

typedef struct kx_paths_qx {
    const char* DIRQX;
    const char* BANCODADOS;
    const char* EXAMES;
    const char* EXEMPLOS;
    const char* LAUDOS;
    const char* DIGITALIZACAO;
    const char* PROCESSAMENTO;
    const char* MODULO;
    const char* DIRMAPAS;
    const char* DIGITALIZACAO_ORTO;
    const char* PROCESSAMENTO_ORTO;
    const char* Calibracao;
    const char* Drive;
} kx_paths_qx;

typedef struct kx_paths_pdf_qx {
    const char* PDFLAUDOS;
    const char* PDFEXAMES;
    const char* PDFDICOM;
} kx_paths_pdf_qx;

/* Options block of Visualizar; the program passes it zero-filled. */
typedef struct kx_view_options {
    int32_t reserved[16];
} kx_view_options;

/* Preview picture description filled by Visualizar (pixels are in the stream). */
typedef struct kx_preview {
    int32_t width;
    int32_t height;
} kx_preview;

/* Cone data: light-source position of each ring feature (TDadosCone). */
typedef struct kx_cone_data {
    int32_t count;                         /* valid entries, at least 32 */
    double PosAxial[KX_CONE_MAX_RINGS];    /* mm from the corneal vertex plane */
    double PosRadial[KX_CONE_MAX_RINGS];   /* mm from the instrument axis */
} kx_cone_data;

/* ---- every module ---- */
typedef uint32_t (*kx_KxModuleAbiVersion_fn)(void);
typedef void (*kx_ModuleVersion_fn)(uint16_t version[4]);

/* ---- information entries: map modules ("InfoMapa"), processing ("Info") ----
 * Lines: 1 display name, 2 "1" simple or "2" wizard module, 3 number of maps. */
typedef void (*kx_InfoMapa_fn)(kx_stream* out);
typedef void (*kx_Info_fn)(kx_stream* out);

/* ---- processing module ---- */
typedef int32_t (*kx_ProcessaImagem_fn)(void* window, const kx_bytes* central,
                                        double* examValue1, double* examValue2,
                                        kx_ring_matrix* ringRadius, kx_ring_counts* ringCounts,
                                        kx_ring_matrix* curvature, kx_pupil* pupil,
                                        double* reliability, const kx_infos_qx* infos,
                                        const kx_paths_qx* paths, uint8_t automatic);
typedef int32_t (*kx_Confiabilidade_fn)(void);
typedef int32_t (*kx_ProcessaEsfera_fn)(void* window, const kx_bytes* sphere,
                                        const char* nominalRadius, kx_stream* out,
                                        const kx_infos_qx* infos);

/* ---- single-exam map module ---- */
typedef void (*kx_ProcessaMapa_fn)(void* window, const kx_bytes* central, const kx_bytes* lateral,
                                   double examValue1, double examValue2,
                                   const kx_bytes* patient, const kx_ring_matrix* ringRadius,
                                   const kx_ring_counts* ringCounts, const kx_ring_matrix* curvature,
                                   const kx_pupil* pupil, const double* orthoTriple /* [3] or NULL */,
                                   const kx_infos_qx* infos, const kx_paths_pdf_qx* pathsPdf);
typedef void (*kx_ProcessaMapaOrto_fn)(void* window, const kx_bytes* central, const kx_bytes* lateral,
                                       double examValue1, double examValue2,
                                       const kx_bytes* patient, const kx_ring_matrix* ringRadius,
                                       const kx_ring_counts* ringCounts, const kx_ring_matrix* curvature,
                                       const kx_pupil* pupil, const double* orthoTriple /* [3] */,
                                       const kx_infos_qx* infos);
typedef void (*kx_Visualizar_fn)(void* window, kx_stream* bitmapOut, void* reserved, int32_t zero,
                                 double examValue1, double examValue2,
                                 const kx_ring_matrix* ringRadius, const kx_ring_counts* ringCounts,
                                 const kx_ring_matrix* curvature, const kx_pupil* pupil,
                                 kx_view_options* options, int32_t one, const kx_infos_qx* infos,
                                 kx_preview* preview);

/* ---- multi-exam map module ----
 * Both Wizard forms are exported under the name "Wizard"; "Diferencial" uses
 * the second form (an extra integer 1 before the settings). */
typedef int32_t (*kx_Wizard_fn)(void* window, const kx_bytes* candidates, kx_stream* selection,
                                kx_stream* wizard, const kx_infos_qx* infos);
typedef int32_t (*kx_WizardDiferencial_fn)(void* window, const kx_bytes* candidates,
                                           kx_stream* selection, kx_stream* wizard, int32_t one,
                                           const kx_infos_qx* infos);
typedef void (*kx_ProcessaMapas_fn)(void* window, const kx_bytes_list* patients,
                                    const kx_ring_matrix* ringRadius, const kx_ring_counts* ringCounts,
                                    const kx_ring_matrix* curvature, const kx_pupil* pupils,
                                    int32_t examCount, const kx_bytes* wizard,
                                    const kx_infos_qx* infos, const kx_paths_pdf_qx* pathsPdf);

/* ---- contact lens module ---- */
typedef void (*kx_ProcessaLente_fn)(void* window, const kx_bytes* central, const kx_bytes* patient,
                                    double examValue1, double examValue2,
                                    const kx_ring_matrix* ringRadius, const kx_ring_counts* ringCounts,
                                    const kx_ring_matrix* curvature, const kx_infos_qx* infos,
                                    const kx_paths_qx* paths);

/* ---- aberrometry module ---- */
typedef void (*kx_ProcessaAberrometria_fn)(void* window, const kx_ring_matrix* ringRadius,
                                           const kx_ring_matrix* curvature,
                                           const kx_ring_counts* ringCounts, const char* coneType,
                                           uint8_t ringCount, uint8_t modelType, double three,
                                           double correctionFactor, double z0, int32_t width,
                                           int32_t height, int32_t one, const kx_bytes* patient,
                                           const kx_bytes* clinic);

/* ---- cone data module ---- returns 1 on success. */
typedef int32_t (*kx_CarregaDadosCone_fn)(kx_cone_data* out, const char* coneType, double z0);

/* ---- backup module ---- every entry returns -1 on failure. */
typedef int32_t (*kx_InfoBackup_fn)(void* window, kx_stream* summary, int32_t three);
typedef int32_t (*kx_CriarBackup_fn)(void* window, const kx_bytes* examFiles, kx_stream* examLabels,
                                     const kx_bytes* reportFiles, kx_stream* reportLabels,
                                     int32_t three, const char* examFolder, const char* reportFolder);
typedef int32_t (*kx_RestaurarBackup_fn)(void* window, const char* examFolder,
                                         const char* reportFolder);

/* ---- cloud module ----
 * All five entries must be present; only ConsultaEquipamento is called. It
 * returns 1 when the service answered and the answer file was written into
 * answerFolder ("tmpDados.ovn"). */
typedef int32_t (*kx_Consulta_fn)(void* window, int32_t tag, const char* answerFolder);
typedef int32_t (*kx_InserePacientes_fn)(void* window, int32_t tag, const char* answerFolder);
typedef int32_t (*kx_ConsultaCodigo_fn)(void* window, int32_t tag, const char* answerFolder);
typedef int32_t (*kx_InsereExames_fn)(void* window, int32_t tag, const char* answerFolder);
typedef int32_t (*kx_ConsultaEquipamento_fn)(void* window, int32_t tag, const char* answerFolder);

#ifdef __cplusplus
}
#endif

#endif /* KESTRAX_MODULE_H */
