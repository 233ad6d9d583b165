-- The local database "pdtable": the current stock-take and the saved server settings.
CREATE TABLE "分仓库存表" (
    "序号" SMALLINT,
    "仓库名称" NVARCHAR(20),
    "货品编码" NVARCHAR(10),
    "条形码" NVARCHAR(20),
    "货品名称" NVARCHAR(50),
    "规格" NVARCHAR(50),
    "计量单位" NVARCHAR(10),
    "库存数量" DOUBLE,
    "单价" DOUBLE,
    "金额" DOUBLE,
    "盘点数量" DOUBLE,
    "差额" DOUBLE,
    "时间" DATETIME,
    "操作员" NVARCHAR(8)
);
CREATE TABLE "服务器" (
    "ServerAddr" NVARCHAR(255),
    "ServerUser" NVARCHAR(255),
    "ServerPassword" LONGTEXT
);
