/* The NV items that the NV code treats by name. */
#ifndef NVBACKUP_STORE_NV_ITEM_IDS_H
#define NVBACKUP_STORE_NV_ITEM_IDS_H

#define NV_PREF_MODE_I 10u              /* preferred mode; a live mode 13 or 17 is kept on restore */
#define NV_UE_IMEI_I 550u               /* IMEI; restored only while item 2500 is inactive */
#define NVBKP_FLAG_NV_ID 2497u          /* result of the last diag request, the nv_data record */
#define PRODUCT_VERSION_NV_ID 2499u     /* product version string, written at boot */
#define NV_IMEI_GATE_I 2500u            /* while inactive, the IMEI may be restored */
#define NV_XO_FIELD_CALIBRATION_I 4953u /* merged with its live bytes on restore */
#define RF_STATIC_NV_ID 5454u           /* the only RF static item */
#define DEVICE_STATIC_NV_ID 6856u       /* the device static item */

#endif
