/* The Oracle Call Interface (release 8 names, C signatures and constant values) for the subset
 * the database layer calls. Written for this system; the library behind it runs the calls on
 * the private PostgreSQL cluster. Code that includes this header builds unchanged against a
 * real Oracle client. */
#ifndef VEK_OUTSIDE_OCI8_OCI_H
#define VEK_OUTSIDE_OCI8_OCI_H

#include <stddef.h>

#if defined(OCI8_BUILDING)
/* Takes effect in a build that defines OCI8_BUILDING; default visibility keeps these functions
   exported even if that build hides its other symbols. Programs that merely include the header get
   an empty macro. */
#define OCI8_EXPORT __attribute__((visibility("default")))
#else
#define OCI8_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Scalar types. */
typedef unsigned char ub1;
/* Spelled signed because the sign of plain char depends on the platform, and a negative value must
   survive here. */
typedef signed char sb1;
typedef unsigned short ub2;
typedef signed short sb2;
/* An int rather than a long, because long grows to 8 bytes on 64-bit Linux and would change every
   structure and pointer argument built on this type. */
typedef unsigned int ub4;
typedef signed int sb4;
/* Must stay signed: the statuses returned through it include negative values such as OCI_ERROR. */
typedef int sword;
typedef unsigned int uword;
typedef signed int eword;
/* Unsigned, so a char pointer or string literal needs a cast in C++. Parameters named text in
   object.h hide this typedef inside their own declarations. */
typedef unsigned char text;
typedef unsigned char OraText;
typedef void dvoid;
/* As wide as an int, not a C++ bool, so a flag filled through a pointer, such as exists in
   OCICollGetElem, needs a full int behind it. */
typedef int boolean;
/* Holds OCI_IND_NULL or OCI_IND_NOTNULL. Being 2 bytes wide, an object's own indicator plus those
   of two scalar attributes takes 3 * 2 = 6 bytes. */
typedef sb2 OCIInd;
typedef ub2 OCIDuration;
typedef ub2 OCITypeCode;

/* Handles and descriptors (opaque). */
typedef struct OCIEnv OCIEnv;
/* Each handle is a distinct struct tag, so passing the wrong kind fails to compile, except where a
   call takes dvoid* and relies on a type code instead. */
typedef struct OCIError OCIError;
typedef struct OCISvcCtx OCISvcCtx;
typedef struct OCIStmt OCIStmt;
typedef struct OCIBind OCIBind;
typedef struct OCIDefine OCIDefine;
typedef struct OCIDescribe OCIDescribe;
typedef struct OCIServer OCIServer;
typedef struct OCISession OCISession;
typedef struct OCITrans OCITrans;
typedef struct OCISnapshot OCISnapshot;
typedef struct OCIParam OCIParam;
typedef struct OCILobLocator OCILobLocator;
/* object.h completes this struct at global scope. Moved into a namespace there, it would become a
   different type from the one these signatures use. */
typedef struct OCIType OCIType;
typedef struct OCIRef OCIRef;
typedef struct OCIComplexObject OCIComplexObject;
typedef struct OCIString OCIString;
typedef struct OCIColl OCIColl;
/* Both aliases name the same struct, so varrays and nested tables go through the OCIColl calls
   without casts. */
typedef OCIColl OCIArray;
typedef OCIColl OCITable;

#define OCI_NUMBER_SIZE 22
/* An array of bytes has alignment 1, so the struct is exactly 22 bytes with no padding. In an
   image, a number at offset 0 ends at 22, and a pointer after it lands at 24 where pointers align
   to 8. The struct wrapper also lets numbers be assigned by value. */
typedef struct OCINumber {
  ub1 OCINumberPart[OCI_NUMBER_SIZE];
} OCINumber;

typedef enum OCIPinOpt {
  OCI_PIN_DEFAULT = 1,
  OCI_PIN_ANY = 3,
  OCI_PIN_RECENT = 4,
  OCI_PIN_LATEST = 5
} OCIPinOpt;

typedef enum OCILockOpt { OCI_LOCK_NONE = 1, OCI_LOCK_X = 2, OCI_LOCK_X_NOWAIT = 3 } OCILockOpt;

typedef enum OCITypeGetOpt { OCI_TYPEGET_HEADER = 0, OCI_TYPEGET_ALL = 1 } OCITypeGetOpt;

/* Statuses. */
#define OCI_SUCCESS 0
/* Nonzero although the call worked, so a plain test for a nonzero status would take it for a
   failure. */
#define OCI_SUCCESS_WITH_INFO 1
/* Not an error: a piecewise operation wants its next buffer. The program calls
   OCIStmtGetPieceInfo, then OCIStmtSetPieceInfo, and repeats the execute or fetch. */
#define OCI_NEED_DATA 99
/* An array fetch can end with this status and still have delivered rows. With 130 rows fetched 100
   at a time, the second call returns it with 30 valid rows. */
#define OCI_NO_DATA 100
#define OCI_ERROR -1
#define OCI_INVALID_HANDLE -2
/* Seen in non-blocking mode; the program repeats the same call until it gives another status. */
#define OCI_STILL_EXECUTING -3123
/* What a callback returns to let the operation go on, rather than a result of an ordinary call. */
#define OCI_CONTINUE -24200

/* Handle types. */
#define OCI_HTYPE_ENV 1
#define OCI_HTYPE_ERROR 2
#define OCI_HTYPE_SVCCTX 3
#define OCI_HTYPE_STMT 4
#define OCI_HTYPE_BIND 5
#define OCI_HTYPE_DEFINE 6
#define OCI_HTYPE_DESCRIBE 7
#define OCI_HTYPE_SERVER 8
#define OCI_HTYPE_SESSION 9
#define OCI_HTYPE_TRANS 10

/* Descriptor types. */
#define OCI_DTYPE_LOB 50
/* Descriptor codes start at 50, clear of handle codes 1 to 10, because calls such as OCIAttrGet
   take either kind in one type argument. */
#define OCI_DTYPE_SNAP 51
#define OCI_DTYPE_RSET 52
#define OCI_DTYPE_PARAM 53
#define OCI_DTYPE_ROWID 54

/* Modes. */
#define OCI_DEFAULT 0x00
#define OCI_THREADED 0x01
/* The modes are separate bits and combine with |, so a threaded environment with objects is 0x01 |
   0x02 = 0x03. */
#define OCI_OBJECT 0x02

/* Execute modes. */
#define OCI_BATCH_MODE 0x01
/* These bits reuse the values of the environment modes: 0x01 is OCI_THREADED there and batch mode
   here. The call that receives the mode decides which meaning applies. */
#define OCI_EXACT_FETCH 0x02
#define OCI_KEEP_FETCH_STATE 0x04
#define OCI_SCROLLABLE_CURSOR 0x08
#define OCI_DESCRIBE_ONLY 0x10
#define OCI_COMMIT_ON_SUCCESS 0x20
#define OCI_NON_BLOCKING 0x40
#define OCI_BATCH_ERRORS 0x80
#define OCI_PARSE_ONLY 0x100

/* Bind and define modes. */
#define OCI_SB2_IND_PTR 0x01
#define OCI_DATA_AT_EXEC 0x02
/* Shares 0x02 with OCI_DATA_AT_EXEC without a clash, since one is passed to a define and the other
   to a bind. */
#define OCI_DYNAMIC_FETCH 0x02
#define OCI_PIECEWISE 0x04

/* Pieces. */
#define OCI_ONE_PIECE 0
/* A value sent in three chunks is marked 1, 2, 3; one sent whole uses OCI_ONE_PIECE. */
#define OCI_FIRST_PIECE 1
#define OCI_NEXT_PIECE 2
#define OCI_LAST_PIECE 3

/* Directions of a piece. */
#define OCI_PARAM_IN 0x01
#define OCI_PARAM_OUT 0x02

/* Credentials and syntax. */
#define OCI_CRED_RDBMS 1
#define OCI_CRED_EXT 2
#define OCI_NTV_SYNTAX 1
#define OCI_V7_SYNTAX 2
#define OCI_V8_SYNTAX 3

/* Fetch orientation. */
#define OCI_FETCH_NEXT 0x02

/* Statement types. */
#define OCI_STMT_SELECT 1
#define OCI_STMT_UPDATE 2
#define OCI_STMT_DELETE 3
#define OCI_STMT_INSERT 4
#define OCI_STMT_CREATE 5
#define OCI_STMT_DROP 6
#define OCI_STMT_ALTER 7
#define OCI_STMT_BEGIN 8
/* PL/SQL blocks come under two codes, this one and OCI_STMT_BEGIN, so a test for a block has to
   accept both. */
#define OCI_STMT_DECLARE 9

/* Handle attributes. */
#define OCI_ATTR_FNCODE 1
#define OCI_ATTR_OBJECT 2
#define OCI_ATTR_NONBLOCKING_MODE 3
#define OCI_ATTR_SQLCODE 4
#define OCI_ATTR_ENV 5
#define OCI_ATTR_SERVER 6
#define OCI_ATTR_SESSION 7
#define OCI_ATTR_TRANS 8
/* Counts rows over all fetches of a query so far, not those of the last fetch; the size of the
   last batch is the difference from the previous value. */
#define OCI_ATTR_ROW_COUNT 9
#define OCI_ATTR_SQLFNCODE 10
#define OCI_ATTR_PREFETCH_ROWS 11
#define OCI_ATTR_NESTED_PREFETCH_ROWS 12
#define OCI_ATTR_PREFETCH_MEMORY 13
#define OCI_ATTR_NESTED_PREFETCH_MEMORY 14
#define OCI_ATTR_CHAR_COUNT 15
#define OCI_ATTR_PDSCL 16
#define OCI_ATTR_PDPRC 17
#define OCI_ATTR_PARAM_COUNT 18
#define OCI_ATTR_ROWID 19
#define OCI_ATTR_CHARSET 20
#define OCI_ATTR_NCHAR 21
#define OCI_ATTR_USERNAME 22
#define OCI_ATTR_PASSWORD 23
#define OCI_ATTR_STMT_TYPE 24
#define OCI_ATTR_INTERNAL_NAME 25
#define OCI_ATTR_EXTERNAL_NAME 26
#define OCI_ATTR_CHARSET_ID 31
#define OCI_ATTR_CHARSET_FORM 32
#define OCI_ATTR_MAXDATA_SIZE 33
#define OCI_ATTR_ROWS_RETURNED 42
#define OCI_ATTR_LOBEMPTY 45

/* Describe attributes (parameter descriptors). */
#define OCI_ATTR_DATA_SIZE 1
/* This list overlaps the handle attributes: 4 is OCI_ATTR_SQLCODE on a handle but OCI_ATTR_NAME on
   a parameter descriptor. The trghndltyp passed with the attribute settles which is meant. */
#define OCI_ATTR_DATA_TYPE 2
#define OCI_ATTR_DISP_SIZE 3
#define OCI_ATTR_NAME 4
#define OCI_ATTR_PRECISION 5
#define OCI_ATTR_SCALE 6
#define OCI_ATTR_IS_NULL 7
#define OCI_ATTR_TYPE_NAME 8
#define OCI_ATTR_SCHEMA_NAME 9
#define OCI_ATTR_SUB_NAME 10
#define OCI_ATTR_POSITION 11
#define OCI_ATTR_NUM_COLS 102
/* Gives a list parameter whose entries OCIParamGet returns at positions 1 up to OCI_ATTR_NUM_COLS. */
#define OCI_ATTR_LIST_COLUMNS 103
#define OCI_ATTR_REF_TDO 110
#define OCI_ATTR_PTYPE 123
/* The first step after OCIDescribeAny: it takes the top parameter from the describe handle, on
   which the other describe attributes are then read. */
#define OCI_ATTR_PARAM 124
#define OCI_ATTR_OBJ_NAME 134
#define OCI_ATTR_OBJ_SCHEMA 135

/* Described object kinds. */
#define OCI_PTYPE_UNK 0
#define OCI_PTYPE_TABLE 1
#define OCI_PTYPE_VIEW 2
#define OCI_PTYPE_PROC 3
#define OCI_PTYPE_FUNC 4
#define OCI_PTYPE_PKG 5
#define OCI_PTYPE_TYPE 6
#define OCI_PTYPE_SYN 7
#define OCI_PTYPE_SEQ 8
#define OCI_PTYPE_COL 9
#define OCI_PTYPE_ARG 10
#define OCI_PTYPE_LIST 11
/* These values go in objptr_typ and say how the object is given, while the OCI_PTYPE codes go in
   objtyp. Both arguments are ub1, so swapping them still compiles. */
#define OCI_OTYPE_NAME 1
#define OCI_OTYPE_REF 2
#define OCI_OTYPE_PTR 3

/* External data types. */
#define SQLT_CHR 1
#define SQLT_NUM 2
#define SQLT_INT 3
#define SQLT_FLT 4
/* A null-terminated string, so the buffer size has to count the terminator: five characters need 6
   bytes. */
#define SQLT_STR 5
/* A number with its length byte in front, which is the layout of OCINumber and fills its 22 bytes;
   SQLT_NUM leaves that byte out. */
#define SQLT_VNU 6
#define SQLT_LNG 8
#define SQLT_VCS 9
#define SQLT_RID 11
#define SQLT_DAT 12
#define SQLT_BIN 23
#define SQLT_LBI 24
#define SQLT_UIN 68
/* The length sits in 4 bytes ahead of the data, so it can pass the 65535 limit of a ub2 length. */
#define SQLT_LVC 94
#define SQLT_LVB 95
#define SQLT_AFC 96
#define SQLT_AVC 97
#define SQLT_RDD 104
/* Needs a second call, OCIBindObject or OCIDefineObject, to supply the type descriptor and the
   object pointers. */
#define SQLT_NTY 108
#define SQLT_REF 110
/* The program's buffer holds a pointer to a LOB locator, not the data, which travels through the
   OCILob calls. */
#define SQLT_CLOB 112
#define SQLT_BLOB 113

/* Objects. */
#define OCI_TYPECODE_OBJECT 108
#define OCI_TYPECODE_NAMEDCOLLECTION 122
#define OCI_TYPECODE_VARRAY 247
#define OCI_TYPECODE_TABLE 248
#define OCI_DURATION_BEGIN 10
/* Evaluates to 9, and OCI_DURATION_DEFAULT to 8. The parentheses keep the sum whole inside a
   larger expression. */
#define OCI_DURATION_NULL (OCI_DURATION_BEGIN - 1)
#define OCI_DURATION_DEFAULT (OCI_DURATION_BEGIN - 2)
#define OCI_DURATION_SESSION OCI_DURATION_BEGIN
#define OCI_DURATION_TRANS (OCI_DURATION_BEGIN + 1)
#define OCI_OBJECTFREE_FORCE 0x0001
#define OCI_NUMBER_UNSIGNED 0
/* Describes the C integer, not the Oracle number: four bytes of 0xFF convert to -1 with this flag
   and to 4294967295 with OCI_NUMBER_UNSIGNED. */
#define OCI_NUMBER_SIGNED 2
#define OCI_IND_NOTNULL 0
#define OCI_IND_NULL (-1)

/* Callbacks of dynamic binds. */
typedef sb4 (*OCICallbackInBind)(dvoid* ictxp, OCIBind* bindp, ub4 iter, ub4 index,
                                 dvoid** bufpp, ub4* alenp, ub1* piecep, dvoid** indp);
/* Here alenp is a ub4**, where the input callback has a ub4*: the program hands over the address
   where the length will be written. That storage, like the buffer, indicator and return code, must
   outlive the callback, so its locals will not do. */
typedef sb4 (*OCICallbackOutBind)(dvoid* octxp, OCIBind* bindp, ub4 iter, ub4 index,
                                  dvoid** bufpp, ub4** alenp, ub1* piecep, dvoid** indp,
                                  ub2** rcodep);
typedef sb4 (*OCICallbackLobRead)(dvoid* ctxp, const dvoid* bufp, ub4 len, ub1 piece);
typedef sb4 (*OCICallbackLobWrite)(dvoid* ctxp, dvoid* bufp, ub4* lenp, ub1* piece);

/* Environment and handles. */
OCI8_EXPORT sword OCIInitialize(ub4 mode, dvoid* ctxp,
                                dvoid* (*malocfp)(dvoid* ctxp, size_t size),
                                dvoid* (*ralocfp)(dvoid* ctxp, dvoid* memptr, size_t newsize),
                                void (*mfreefp)(dvoid* ctxp, dvoid* memptr));
/* Comes after OCIInitialize and before any handle allocation, because the environment it yields is
   the parent of the others. */
OCI8_EXPORT sword OCIEnvInit(OCIEnv** envp, ub4 mode, size_t xtramem_sz, dvoid** usrmempp);
/* The result arrives through a dvoid**, so the compiler cannot match type to the variable; the two
   must be kept in step by hand. */
OCI8_EXPORT sword OCIHandleAlloc(const dvoid* parenth, dvoid** hndlpp, ub4 type,
                                 size_t xtramem_sz, dvoid** usrmempp);
/* Bind and define handles go with their statement, so a program frees the statement rather than
   each of them. */
OCI8_EXPORT sword OCIHandleFree(dvoid* hndlp, ub4 type);
OCI8_EXPORT sword OCIDescriptorAlloc(const dvoid* parenth, dvoid** descpp, ub4 type,
                                     size_t xtramem_sz, dvoid** usrmempp);
OCI8_EXPORT sword OCIDescriptorFree(dvoid* descp, ub4 type);
/* Writes through attributep with the width that belongs to the attribute, so the variable must
   have that exact type. For text it stores a pointer into the handle and puts the length in sizep. */
OCI8_EXPORT sword OCIAttrGet(const dvoid* trgthndlp, ub4 trghndltyp, dvoid* attributep,
                             ub4* sizep, ub4 attrtype, OCIError* errhp);
OCI8_EXPORT sword OCIAttrSet(dvoid* trgthndlp, ub4 trghndltyp, dvoid* attributep, ub4 size,
                             ub4 attrtype, OCIError* errhp);
/* Positions count from 1, so a loop over n columns runs from 1 to n inclusive. */
OCI8_EXPORT sword OCIParamGet(const dvoid* hndlp, ub4 htype, OCIError* errhp, dvoid** parmdpp,
                              ub4 pos);
/* Records also count from 1; a caller raises recordno until the call returns OCI_NO_DATA. */
OCI8_EXPORT sword OCIErrorGet(dvoid* hndlp, ub4 recordno, text* sqlstate, sb4* errcodep,
                              text* bufp, ub4 bufsiz, ub4 type);

/* Logon. */
OCI8_EXPORT sword OCIServerAttach(OCIServer* srvhp, OCIError* errhp, const text* dblink,
                                  sb4 dblink_len, ub4 mode);
OCI8_EXPORT sword OCIServerDetach(OCIServer* srvhp, OCIError* errhp, ub4 mode);
/* Expects the service context to hold an attached server and the session handle to carry its
   credentials. The program then sets the session on the service context with OCI_ATTR_SESSION
   before running statements. */
OCI8_EXPORT sword OCISessionBegin(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp,
                                  ub4 credt, ub4 mode);
OCI8_EXPORT sword OCISessionEnd(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp,
                                ub4 mode);

/* Statements. */
OCI8_EXPORT sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const text* stmt,
                                 ub4 stmt_len, ub4 language, ub4 mode);
/* For statements other than queries, rows rowoff up to iters - 1 are run: iters 10 with rowoff 4
   runs six. A query may pass iters 0 to execute without fetching; a larger value fetches at once
   and needs its defines in place first. */
OCI8_EXPORT sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters,
                                 ub4 rowoff, const OCISnapshot* snap_in, OCISnapshot* snap_out,
                                 ub4 mode);
OCI8_EXPORT sword OCIStmtFetch(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation,
                               ub4 mode);
OCI8_EXPORT sword OCIStmtGetPieceInfo(OCIStmt* stmtp, OCIError* errhp, dvoid** hndlpp,
                                      ub4* typep, ub1* in_outp, ub4* iterp, ub4* idxp,
                                      ub1* piecep);
/* Registers addresses, not contents: the buffer and the length behind alenp must stay valid until
   the repeated execute or fetch has used them. */
OCI8_EXPORT sword OCIStmtSetPieceInfo(dvoid* hndlp, ub4 type, OCIError* errhp,
                                      const dvoid* bufp, ub4* alenp, ub1 piece,
                                      const dvoid* indp, ub2* rcodep);
/* The addresses are read at execute time, so the variables must still exist then and may change
   between executions. In an array bind, row i starts at valuep + i * value_sz unless
   OCIBindArrayOfStruct sets another step. */
OCI8_EXPORT sword OCIBindByPos(OCIStmt* stmtp, OCIBind** bindp, OCIError* errhp, ub4 position,
                               dvoid* valuep, sb4 value_sz, ub2 dty, dvoid* indp, ub2* alenp,
                               ub2* rcodep, ub4 maxarr_len, ub4* curelep, ub4 mode);
OCI8_EXPORT sword OCIBindByName(OCIStmt* stmtp, OCIBind** bindp, OCIError* errhp,
                                const text* placeholder, sb4 placeh_len, dvoid* valuep,
                                sb4 value_sz, ub2 dty, dvoid* indp, ub2* alenp, ub2* rcodep,
                                ub4 maxarr_len, ub4* curelep, ub4 mode);
OCI8_EXPORT sword OCIBindObject(OCIBind* bindp, OCIError* errhp, const OCIType* type,
                                dvoid** pgvpp, ub4* pvszsp, dvoid** indpp, ub4* indszp);
/* Goes with a bind made in OCI_DATA_AT_EXEC mode, whose values come from the callbacks instead of
   a fixed buffer. */
OCI8_EXPORT sword OCIBindDynamic(OCIBind* bindp, OCIError* errhp, dvoid* ictxp,
                                 OCICallbackInBind icbfp, dvoid* octxp,
                                 OCICallbackOutBind ocbfp);
/* Each skip is a distance in bytes between rows. For an array of 40-byte structs all the skips are
   40, and row 3 lies 120 bytes past the first address. */
OCI8_EXPORT sword OCIBindArrayOfStruct(OCIBind* bindp, OCIError* errhp, ub4 pvskip,
                                       ub4 indskip, ub4 alskip, ub4 rcskip);
OCI8_EXPORT sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnp, OCIError* errhp,
                                 ub4 position, dvoid* valuep, sb4 value_sz, ub2 dty,
                                 dvoid* indp, ub2* rlenp, ub2* rcodep, ub4 mode);
OCI8_EXPORT sword OCIDefineArrayOfStruct(OCIDefine* defnp, OCIError* errhp, ub4 pvskip,
                                         ub4 indskip, ub4 rlskip, ub4 rcskip);
OCI8_EXPORT sword OCIDefineObject(OCIDefine* defnp, OCIError* errhp, const OCIType* type,
                                  dvoid** pgvpp, ub4* pvszsp, dvoid** indpp, ub4* indszp);
OCI8_EXPORT sword OCIDescribeAny(OCISvcCtx* svchp, OCIError* errhp, dvoid* objptr,
                                 ub4 objnm_len, ub1 objptr_typ, ub1 info_level, ub1 objtyp,
                                 OCIDescribe* dschp);

/* Transactions. */
OCI8_EXPORT sword OCITransCommit(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);
OCI8_EXPORT sword OCITransRollback(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);
/* Cancels the call the service context runs in another thread (that call fails with 1013).
 * hndlp is the service context. */
OCI8_EXPORT sword OCIBreak(dvoid* hndlp, OCIError* errhp);

/* Objects, numbers, strings and collections. */
OCI8_EXPORT sword OCIObjectPin(OCIEnv* env, OCIError* err, OCIRef* object_ref,
                               OCIComplexObject* corhdl, OCIPinOpt pin_option,
                               OCIDuration pin_duration, OCILockOpt lock_option,
                               dvoid** object);
/* Names come with explicit byte lengths. The descriptor stored in tdo is what the object bind,
   define and creation calls take. */
OCI8_EXPORT sword OCITypeByName(OCIEnv* env, OCIError* err, const OCISvcCtx* svc,
                                const text* schema_name, ub4 s_length, const text* type_name,
                                ub4 t_length, const text* version_name, ub4 v_length,
                                OCIDuration pin_duration, OCITypeGetOpt get_option,
                                OCIType** tdo);
OCI8_EXPORT sword OCIObjectNew(OCIEnv* env, OCIError* err, const OCISvcCtx* svc,
                               OCITypeCode typecode, OCIType* tdo, dvoid* table,
                               OCIDuration duration, boolean value, dvoid** instance);
OCI8_EXPORT sword OCIObjectFree(OCIEnv* env, OCIError* err, dvoid* instance, ub2 flags);
/* inum_length is the size of the integer behind inum, for example 4 for an sb4; a wrong size reads
   the wrong bytes. */
OCI8_EXPORT sword OCINumberFromInt(OCIError* err, const dvoid* inum, uword inum_length,
                                   uword inum_s_flag, OCINumber* number);
OCI8_EXPORT sword OCINumberToInt(OCIError* err, const OCINumber* number, uword rsl_length,
                                 uword rsl_flag, dvoid* rsl);
/* rnum_length tells a float from a double, usually 4 against 8 bytes. */
OCI8_EXPORT sword OCINumberFromReal(OCIError* err, const dvoid* rnum, uword rnum_length,
                                    OCINumber* number);
OCI8_EXPORT sword OCINumberToReal(OCIError* err, const OCINumber* number, uword rsl_length,
                                  dvoid* rsl);
/* Points into the string object's own storage, so fetch it again after OCIStringAssignText, which
   may move the bytes. */
OCI8_EXPORT text* OCIStringPtr(OCIEnv* env, const OCIString* vs);
/* Takes the address of the string pointer because a null *lhs asks for a new string; the pointer
   must therefore be initialised before the call. */
OCI8_EXPORT sword OCIStringAssignText(OCIEnv* env, OCIError* err, const text* rhs,
                                      ub4 rhs_len, OCIString** lhs);
OCI8_EXPORT sword OCICollAppend(OCIEnv* env, OCIError* err, const dvoid* elem,
                                const dvoid* elemind, OCIColl* coll);
/* Indexes count from 0, and exists must be checked before elem is used. For strings elem receives
   an OCIString**, whereas OCICollAppend takes the OCIString* itself. */
OCI8_EXPORT sword OCICollGetElem(OCIEnv* env, OCIError* err, const OCIColl* coll, sb4 index,
                                 boolean* exists, dvoid** elem, dvoid** elemind);
OCI8_EXPORT sword OCICollSize(OCIEnv* env, OCIError* err, const OCIColl* coll, sb4* size);
/* Removes from the end: trimming 2 from a collection of 5 leaves indexes 0 to 2. */
OCI8_EXPORT sword OCICollTrim(OCIEnv* env, OCIError* err, sb4 trim_num, OCIColl* coll);

/* LOBs. */
OCI8_EXPORT sword OCILobRead(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp,
                             ub4* amtp, ub4 offset, dvoid* bufp, ub4 bufl, dvoid* ctxp,
                             OCICallbackLobRead cbfp, ub2 csid, ub1 csfrm);
/* Offsets count from 1, and amounts are characters for a CLOB but bytes for a BLOB. amtp is
   updated by the call, so it must be set again before each write. */
OCI8_EXPORT sword OCILobWrite(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp,
                              ub4* amtp, ub4 offset, dvoid* bufp, ub4 buflen, ub1 piece,
                              dvoid* ctxp, OCICallbackLobWrite cbfp, ub2 csid, ub1 csfrm);
OCI8_EXPORT sword OCILobGetLength(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp,
                                  ub4* lenp);
/* Both offsets count from 1: appending to a LOB of length 50 uses dst_offset 51, with src_offset 1
   to copy from the start. */
OCI8_EXPORT sword OCILobCopy(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* dst_locp,
                             OCILobLocator* src_locp, ub4 amount, ub4 dst_offset,
                             ub4 src_offset);

#ifdef __cplusplus
}
#endif

#endif
