#!/bin/sh
# Rebuilds the test templates written by programs other than the one behind
# data/PDtemplet: python3-xlwt (extra sheets, other columns and order; a data row with
# MULRK/MULBLANK records) and gnumeric's ssconvert (other order, data rows, a second
# sheet behind Sheet1).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
/usr/bin/python3 - "$here" <<'PY'
import sys, datetime, xlwt
out = sys.argv[1]
fields = ['序号', '仓库名称', '货品编码', '条形码', '货品名称', '规格', '计量单位',
          '库存数量', '单价', '金额', '盘点数量', '差额', '时间', '操作员']

# Extra sheets around Sheet1, headings shuffled among other columns.
wb = xlwt.Workbook(encoding='utf-8')
intro = wb.add_sheet('说明')
intro.write(0, 0, '盘点表说明')
intro.write(1, 0, '本表由系统导出')
intro.write(1, 1, 42)
sheet = wb.add_sheet('Sheet1')
order = ['货品编码', '备注', '序号', '货品名称', '条形码', '仓库名称', '规格', '计量单位',
         '库存数量', '单价', '金额', '盘点数量', '差额', '时间', '操作员', 'Location']
for c, h in enumerate(order):
    sheet.write(0, c, h)
data = wb.add_sheet('Data2')
data.write(0, 0, 'code')
data.write(0, 1, 'qty')
for r in range(1, 40):
    data.write(r, 0, 'X%04d' % r)
    data.write(r, 1, r * 3)
wb.save(out + '/xlwt_extra_sheets.xls')

# A data row below the headings: adjacent numbers become MULRK, styled blanks MULBLANK.
wb = xlwt.Workbook(encoding='utf-8')
sheet = wb.add_sheet('Sheet1')
for c, h in enumerate(fields + ['备注']):
    sheet.write(0, c, h)
boxed = xlwt.easyxf('borders: left thin, right thin, top thin, bottom thin')
when = xlwt.easyxf(num_format_str='yyyy-mm-dd hh:mm')
sheet.write(1, 0, 1)
sheet.write(1, 1, '主仓')
sheet.write(1, 2, 'A001')
for c in (3, 4, 5):
    sheet.write(1, c, None, boxed)
sheet.write(1, 6, '个')
sheet.write(1, 7, 10)
sheet.write(1, 8, 2.5)
sheet.write(1, 9, 25)
for c in (10, 11):
    sheet.write(1, c, None, boxed)
sheet.write(1, 12, None, when)
sheet.write(1, 13, None, boxed)
sheet.write(1, 14, '保留此单元格')
sheet.write(2, 1, '合计')
sheet.write(2, 9, 25)
sheet.write(2, 10, 7)
sheet.write(2, 11, 8)
wb.save(out + '/xlwt_data_row.xls')
PY

work=$(mktemp -d /tmp/qv-templates.XXXXXX)
trap 'rm -rf "$work"' EXIT
printf '%s\n' '操作员,条形码,序号,货品名称,Extra,仓库名称,货品编码,规格,计量单位,库存数量,单价,金额,盘点数量,差额,时间' \
    '张三,00123,1,苹果,x,主仓,P1,1kg,箱,5,3,15,5,0,' \
    '李四,00456,2,香蕉,y,主仓,P2,2kg,箱,7,4,28,6,-1,' > "$work/Sheet1"
# A second sheet after Sheet1, so growing Sheet1 moves it (and its INDEX offsets).
{
    echo '货号,数量,备注'
    i=1
    while [ $i -le 80 ]; do echo "K$i,$((i * 2)),第${i}行"; i=$((i + 1)); done
} > "$work/库存"
ssconvert --import-type=Gnumeric_stf:stf_csvtab --merge-to="$here/gnumeric_other_order.xls" \
    "$work/Sheet1" "$work/库存" >/dev/null 2>&1
echo "templates written to $here"
